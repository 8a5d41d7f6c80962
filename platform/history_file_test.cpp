#include "platform/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

namespace platform {
namespace {

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vnhistory-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/history";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string path_;
};

TEST(HistoryEntryEncoding, KeepsEveryEntryOnOneLine) {
  const std::string entries[] = {"select 1", "select 1\nfrom dual;", "a\\nb", "tab\there", "cr\r\nlf", "\\", ""};
  for (const std::string& entry : entries) {
    std::string line = encode_history_entry(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << entry;
    EXPECT_EQ(decode_history_entry(line), entry);
  }
  EXPECT_EQ(decode_history_entry("odd \\x and \\"), "odd \\x and \\");  // unknown escapes stay as they are
}

TEST_F(HistoryFileTest, KeepsEntriesForTheNextSessionReadableByItsOwnerOnly) {
  mode_t old_mask = ::umask(0);  // even a permissive umask gives an owner-only file
  {
    HistoryFile file(path_);
    EXPECT_TRUE(file.load().empty());
    EXPECT_TRUE(file.append("select 1\nfrom dual;"));
    EXPECT_TRUE(file.append("commit"));
  }
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HistoryFile next(path_);
  EXPECT_EQ(next.load(), (std::vector<std::string>{"select 1\nfrom dual;", "commit"}));
}

TEST_F(HistoryFileTest, HoldsAtMostItsLimit) {
  HistoryFile file(path_, 3);
  file.load();
  for (const char* entry : {"one", "two", "three", "four", "five"}) file.append(entry);
  EXPECT_EQ(HistoryFile(path_, 3).load(), (std::vector<std::string>{"three", "four", "five"}));

  // A file that grew beyond the limit (another session, a larger limit) is cut at load.
  HistoryFile larger(path_, 10);
  larger.load();
  larger.append("six");
  HistoryFile smaller(path_, 2);
  EXPECT_EQ(smaller.load(), (std::vector<std::string>{"five", "six"}));
  EXPECT_EQ(HistoryFile(path_, 10).load(), (std::vector<std::string>{"five", "six"}));
}

TEST_F(HistoryFileTest, LeavesAFileThatIsNotAHistoryAlone) {
  {
    std::ofstream other(path_, std::ios::binary);
    other << "export PATH=/bin\nls\n";
  }
  HistoryFile file(path_, 1);
  EXPECT_TRUE(file.load().empty());
  EXPECT_FALSE(file.append("select 1"));
  EXPECT_EQ(contents(), "export PATH=/bin\nls\n");
}

TEST_F(HistoryFileTest, AHistoryFileThatIsALinkStaysOne) {
  std::string target = dir_ + "/real";
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  HistoryFile file(path_, 1);
  file.load();
  file.append("one");
  file.append("two");  // over the limit: the file is written anew
  struct stat st{};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(HistoryFile(target).load(), std::vector<std::string>{"two"});
}

TEST(HistoryFilePath, ComesFromTheEnvironment) {
  const char* saved_home = std::getenv("HOME");
  std::string home = saved_home ? saved_home : "";
  ::unsetenv("VNCONSOLE_HISTFILE");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(history_file_path(), "/home/someone/.vnconsole_history");
  ::setenv("VNCONSOLE_HISTFILE", "/tmp/h", 1);
  EXPECT_EQ(history_file_path(), "/tmp/h");
  ::setenv("VNCONSOLE_HISTFILE", "", 1);
  EXPECT_EQ(history_file_path(), std::nullopt);  // empty switches the file off
  ::unsetenv("VNCONSOLE_HISTFILE");
  if (saved_home) {
    ::setenv("HOME", home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// Files another local user could plant at the history's path: none is waited
// on, read or written, and the session keeps no history file.
TEST_F(HistoryFileTest, RefusesWhatAnotherUserCouldPlant) {
  struct Case {
    const char* name;
    std::function<bool(const std::string& path)> plant;  // false: cannot be made here (not root)
    const char* refusal;
  };
  auto history_with = [](const std::string& path, mode_t mode) {
    std::ofstream(path, std::ios::binary) << "_vnconsole_history_v1_\nselect 1\n";
    return ::chmod(path.c_str(), mode) == 0;
  };
  const Case cases[] = {
      {"a FIFO (opening it would wait for a writer)",
       [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
      {"a link to a device", [](const std::string& path) { return ::symlink("/dev/zero", path.c_str()) == 0; },
       "is not a regular file"},
      {"a directory", [](const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; },
       "is not a regular file"},
      {"writable by everybody", [&](const std::string& path) { return history_with(path, 0666); },
       "may be written by other users"},
      {"writable by the group", [&](const std::string& path) { return history_with(path, 0620); },
       "may be written by other users"},
      {"owned by another user",
       [&](const std::string& path) {
         return history_with(path, 0600) && ::chown(path.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) == 0;
       },
       "is owned by another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string command = "rm -rf '" + path_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    if (!c.plant(path_)) continue;
    HistoryFile file(path_);
    EXPECT_TRUE(file.load().empty());
    EXPECT_EQ(file.refusal(), c.refusal);
    EXPECT_FALSE(file.append("select 'secret'"));
    struct stat st{};
    if (::stat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      EXPECT_EQ(contents(), "_vnconsole_history_v1_\nselect 1\n");
    }
  }
}

TEST_F(HistoryFileTest, ReadsOnlyTheLastEntriesOfAHugeFile) {
  {
    std::ofstream out(path_, std::ios::binary);
    out << "_vnconsole_history_v1_\n";
    const std::string filler(1000, 'x');
    for (std::size_t written = 0; written <= max_history_read + 4096; written += filler.size() + 1) {
      out << filler << "\n";
    }
    out << "select 'last';\n";
  }
  ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
  HistoryFile file(path_, 5);
  std::vector<std::string> entries = file.load();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries.back(), "select 'last';");
  EXPECT_EQ(entries.front(), std::string(1000, 'x'));
  // The file is cut down to what was kept.
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::size_t>(st.st_size), 8192u);
  EXPECT_EQ(HistoryFile(path_, 5).load(), entries);
}

}  // namespace
}  // namespace platform
