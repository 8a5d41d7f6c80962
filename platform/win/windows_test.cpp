// The Windows side of platform/: sockets over Winsock, files, the
// environment, random bytes and the bulk memory, run under wine.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/bulk_memory.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/random.h"
#include "platform/socket.h"
#include "platform/system_error.h"

namespace platform {
namespace {

std::uint32_t loopback() { return *parse_ipv4("127.0.0.1"); }

struct Pair {
  Socket listener;
  Socket client;
  Socket server;
};

Pair connected_pair() {
  Pair p;
  p.listener = tcp_listen(loopback(), 0);
  p.client = tcp_connect(loopback(), local_port(p.listener));
  p.server = tcp_accept(p.listener);
  return p;
}

TEST(WindowsSocket, CarriesBytesAndPeeksWithoutTaking) {
  Pair p = connected_pair();
  ASSERT_TRUE(p.client.valid() && p.server.valid());
  EXPECT_EQ(peer_ipv4(p.server), loopback());
  EXPECT_FALSE(p.server.readable_now());
  EXPECT_EQ(p.server.peek_byte(), -1);
  ASSERT_TRUE(p.client.send_all("K\x01\x02", 3));
  ASSERT_TRUE(p.server.wait_readable(5000));
  EXPECT_EQ(p.server.peek_byte(), 'K');
  char got[3];
  ASSERT_TRUE(p.server.receive_exact(got, 3));
  EXPECT_EQ(std::string(got, 3), "K\x01\x02");
  EXPECT_FALSE(p.server.wait_readable(50));
}

TEST(WindowsSocket, SeesThePeerCloseWithoutTakingAByte) {
  Pair p = connected_pair();
  EXPECT_FALSE(p.client.peer_closed());
  p.server.close();
  for (int i = 0; i < 100 && !p.client.peer_closed(); ++i) Sleep(10);
  EXPECT_TRUE(p.client.peer_closed());
  char byte;
  EXPECT_EQ(p.client.receive_some(&byte, 1), 0);
}

TEST(WindowsSocket, ShutdownEndsAReceiveWaitingOnAnotherThread) {
  Pair p = connected_pair();
  std::atomic<long> result{1};
  std::thread reader([&] {
    char byte;
    result.store(p.client.receive_some(&byte, 1));
  });
  Sleep(100);
  p.client.shutdown_both();
  reader.join();
  EXPECT_LE(result.load(), 0);
}

TEST(WindowsSocket, ARefusedConnectGivesTheErrnoValue) {
  Socket listener = tcp_listen(loopback(), 0);
  const std::uint16_t port = local_port(listener);
  listener.close();
  int error = 0;
  EXPECT_FALSE(tcp_connect(loopback(), port, error).valid());
  EXPECT_EQ(error, ECONNREFUSED);
  EXPECT_EQ(error_text(error), "Connection refused");  // as glibc says it
}

TEST(WindowsErrors, OpenSslsSystemCodesAreWindowsOnesInLinuxWords) {
  EXPECT_EQ(openssl_system_error_text(ERROR_PATH_NOT_FOUND), "No such file or directory");
  EXPECT_EQ(openssl_system_error_text(ERROR_ACCESS_DENIED), "Permission denied");
  EXPECT_FALSE(openssl_system_error_text(ERROR_DISK_FULL).empty());
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("vn-win-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(WindowsFiles, WritesAndReadsBytesAsTheyAre) {
  const std::string bytes("a\r\nb\nc\x1a" "d", 8);
  ASSERT_TRUE(write_file(path("f.bin"), bytes));
  EXPECT_EQ(read_file(path("f.bin")), bytes);
  EXPECT_EQ(file_size(path("f.bin")), 8);
  EXPECT_TRUE(file_exists(path("f.bin")));
  EXPECT_FALSE(is_directory(path("f.bin")));
  EXPECT_TRUE(is_directory(dir_.string()));
  EXPECT_FALSE(file_size(path("missing")));
  EXPECT_EQ(list_directory(dir_.string()), std::vector<std::string>{"f.bin"});
  EXPECT_FALSE(list_directory(path("missing")));
}

TEST_F(WindowsFiles, AppendsToWhateverThePathNames) {
  AppendAtPath spool(path("spool.txt"));
  ASSERT_TRUE(spool.append("one\n"));
  ASSERT_TRUE(spool.append("two\n"));
  EXPECT_EQ(read_file(path("spool.txt")), "one\ntwo\n");
  // Removed meanwhile: made again, and nothing is kept open on it.
  ASSERT_TRUE(std::filesystem::remove(path("spool.txt")));
  ASSERT_TRUE(spool.append("three\n"));
  EXPECT_EQ(read_file(path("spool.txt")), "three\n");
}

TEST_F(WindowsFiles, UpdatesInPlaceAndSeeks) {
  ASSERT_TRUE(write_file(path("u"), "0123456789"));
  File f = open_for_update(path("u"));
  ASSERT_TRUE(f);
  ASSERT_TRUE(seek_file(f.get(), 4));
  EXPECT_EQ(file_position(f.get()), 4);
  std::fputs("xy", f.get());
  f.reset();
  EXPECT_EQ(read_file(path("u")), "0123xy6789");
}

TEST_F(WindowsFiles, MakesRenamesAndRemovesAsOnLinux) {
  EXPECT_EQ(path_in("C:\\data\\", "users"), "C:\\data\\users");
  EXPECT_EQ(path_in("data", "users"), "data/users");
  EXPECT_TRUE(make_private_directory(path("sub")).ok());
  EXPECT_TRUE(make_private_directory(path("sub")).ok());  // there already
  EXPECT_TRUE(is_directory(path("sub")));
  Result<NewFile> made = create_private_file(path("new"));
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(*made, NewFile::created);
  EXPECT_EQ(*create_private_file(path("new")), NewFile::exists);
  ASSERT_TRUE(write_private_file(path("old"), "old bytes").ok());
  // A rename replaces the file at its target, as POSIX's does.
  EXPECT_TRUE(rename_file(path("old"), path("new")));
  EXPECT_EQ(read_file(path("new")), "old bytes");
  EXPECT_FALSE(file_exists(path("old")));
  EXPECT_TRUE(is_regular_file(path("new")));
  EXPECT_TRUE(remove_file(path("new")));
  EXPECT_FALSE(remove_file(path("new")));
}

TEST_F(WindowsFiles, PrivateFilesAreReadWithoutOwnerChecks) {
  ASSERT_TRUE(write_file(path("pass"), "h:1:d:u:pw\n"));
  PrivateFile ok = read_private_file(path("pass"), 1024);
  EXPECT_EQ(ok.status, PrivateFileStatus::ok);
  EXPECT_EQ(ok.contents.text(), "h:1:d:u:pw\n");
  EXPECT_EQ(read_private_file(path("pass"), 4).status, PrivateFileStatus::too_large);
  EXPECT_EQ(read_private_file(path("missing"), 1024).status, PrivateFileStatus::missing);
  EXPECT_EQ(read_private_file(dir_.string(), 1024).status, PrivateFileStatus::not_regular);
}

TEST(WindowsEnvironment, OwnFilesAndTheEditorAreWindowsOnes) {
  ASSERT_EQ(_putenv_s("APPDATA", "C:\\Users\\ann\\AppData\\Roaming"), 0);
  EXPECT_EQ(own_file_path("vnconsole_pass"), "C:\\Users\\ann\\AppData\\Roaming\\vnconsole\\vnconsole_pass");
  ASSERT_EQ(_putenv_s("APPDATA", ""), 0);
  EXPECT_FALSE(own_file_path("vnconsole_pass"));
  EXPECT_STREQ(default_editor(), "notepad");
}

TEST(WindowsEnvironment, ASecretIsTakenOutOfTheEnvironment) {
  ASSERT_EQ(_putenv_s("VN_TEST_SECRET", "s3cret"), 0);
  std::optional<SecretText> secret = take_environment_secret("VN_TEST_SECRET");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->text(), "s3cret");
  EXPECT_EQ(std::getenv("VN_TEST_SECRET"), nullptr);
  char block[16];
  EXPECT_EQ(GetEnvironmentVariableA("VN_TEST_SECRET", block, sizeof block), 0u);
}

TEST(WindowsMemory, RandomBytesAndAlignedBulkAreas) {
  unsigned char bytes[64] = {};
  ASSERT_TRUE(secure_random_bytes(bytes, sizeof bytes));
  int zero = 0;
  for (unsigned char b : bytes) zero += b == 0;
  EXPECT_LT(zero, 16);
  BulkMemory area = BulkMemory::allocate(3 * 1024 * 1024);
  ASSERT_NE(area.data(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(area.data()) % BulkMemory::alignment, 0u);
  EXPECT_EQ(area.size(), 2 * BulkMemory::alignment);
  area.data()[area.size() - 1] = 'x';
  BulkMemory moved = std::move(area);
  EXPECT_EQ(area.data(), nullptr);
  EXPECT_EQ(moved.data()[moved.size() - 1], 'x');
}

}  // namespace
}  // namespace platform
