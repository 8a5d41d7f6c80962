#include <gtest/gtest.h>

#include <thread>

#include "client/connection.h"
#include "platform/socket.h"
#include "tests/support/fake_terminal.h"

namespace client {
namespace {

LoginRequest request_for(std::uint16_t port) {
  LoginRequest r;
  r.host = "127.0.0.1";
  r.port = port;
  r.database = "D";
  r.user = "U";
  r.password = "P";
  r.char_set = "GBK";
  return r;
}

TEST(LoginText, FollowsTheGrammar) {
  LoginRequest r = request_for(1);
  EXPECT_EQ(build_login_text(r),
            "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'on' version = '202'");
  r.encryptor = "E1";
  r.char_set.reset();
  r.auto_commit = false;
  EXPECT_EQ(build_login_text(r), "login database = D user='U' password='P' encryptor = 'E1' auto_commit = 'off' version = '202'");
}

TEST(ModeNames, AreExactAndCaseSensitive) {
  EXPECT_EQ(mode_of("ssl"), TransportMode::own_cipher);
  EXPECT_EQ(mode_of("SSL"), TransportMode::own_cipher);
  EXPECT_EQ(mode_of("TLS"), TransportMode::tls);
  EXPECT_EQ(mode_of("gmssl"), TransportMode::ntls);
  for (const char* plain : {"Ssl", "ssl ", "NSSL", "Gmssl", "", "tLs"}) EXPECT_EQ(mode_of(plain), TransportMode::plain) << plain;
}

// Accepts one connection, records everything the client sends until it closes,
// and answers the status byte after the first read.
struct RecordingServer {
  platform::Socket listener = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
  std::string first_read, rest;
  std::thread thread;
  explicit RecordingServer(std::string answer) {
    thread = std::thread([this, answer] {
      platform::Socket s = platform::tcp_accept(listener);
      char chunk[4096];
      long n = s.receive_some(chunk, sizeof chunk);
      if (n > 0) first_read.assign(chunk, static_cast<std::size_t>(n));
      s.send_all(answer.data(), answer.size());
      while ((n = s.receive_some(chunk, sizeof chunk)) > 0) rest.append(chunk, static_cast<std::size_t>(n));
    });
  }
  std::uint16_t port() const { return platform::local_port(listener); }
};

TEST(PlainLogin, SendsExactlyTheTextAndReadsOneByte) {
  RecordingServer server("KXYZ");  // bytes after the status are not the login's business
  testing_support::FakeTerminal term;
  platform::Out out(term);
  auto conn = connect_and_login(request_for(server.port()), out);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->database, "D");
  EXPECT_EQ(conn->secure, 0);
  // The rest of the answer is still unread on the socket.
  char next[3];
  ASSERT_TRUE(conn->link->read_exact(next, 3));
  EXPECT_EQ(std::string(next, 3), "XYZ");
  conn.reset();
  server.thread.join();
  EXPECT_EQ(server.first_read,
            "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'on' version = '202'");
  EXPECT_EQ(server.rest, "");
  EXPECT_EQ(term.output, "");
}

TEST(PlainLogin, AnyStatusButKGivesNoConnection) {
  RecordingServer server("E");
  testing_support::FakeTerminal term;
  platform::Out out(term);
  EXPECT_FALSE(connect_and_login(request_for(server.port()), out));
  server.thread.join();  // the client closed at once: nothing more was sent or awaited
  EXPECT_EQ(server.rest, "");
}

TEST(PlainLogin, NoServerOrUnresolvableHostGivesNoConnectionSilently) {
  testing_support::FakeTerminal term;
  platform::Out out(term);
  std::uint16_t closed_port;
  {
    platform::Socket s = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
    closed_port = platform::local_port(s);
  }
  EXPECT_FALSE(connect_and_login(request_for(closed_port), out));
  LoginRequest r = request_for(1);
  r.host = "no-such-host.invalid";
  EXPECT_FALSE(connect_and_login(r, out));
  EXPECT_EQ(term.output, "");
}

TEST(PlainLogin, OverlongLoginTextIsRefusedWhole) {
  testing_support::FakeTerminal term;
  platform::Out out(term);
  LoginRequest r = request_for(1);
  r.password = std::string(200, 'p');
  EXPECT_FALSE(connect_and_login(r, out));
  EXPECT_NE(term.output.find("Login text too long"), std::string::npos);
}

TEST(Reconnect, ReportsFailureAndLeavesNoConnection) {
  testing_support::FakeTerminal term;
  platform::Out out(term);
  LoginSettings settings;
  settings.host = "127.0.0.1";
  {
    platform::Socket s = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
    settings.port = platform::local_port(s);
  }
  settings.database = "D";
  settings.user = "U";
  settings.password = "P";
  std::unique_ptr<Connection> current;
  EXPECT_FALSE(reconnect(current, settings, out));
  EXPECT_EQ(term.output, "Connect failed.\r\n");

  RecordingServer server("K");
  settings.port = server.port();
  EXPECT_TRUE(reconnect(current, settings, out));
  EXPECT_TRUE(current);
  current.reset();
  server.thread.join();
  EXPECT_NE(server.first_read.find("auto_commit = 'on'"), std::string::npos);
}

}  // namespace
}  // namespace client
