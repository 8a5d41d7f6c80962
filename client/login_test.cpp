#include <gtest/gtest.h>

#include <thread>

#include "client/connection.h"
#include "platform/socket.h"
#include "tests/support/peer_connection.h"
#include "tests/support/text_notices.h"

namespace client {
namespace {

LoginRequest request_for(std::uint16_t port) { return testing_support::peer_login_request(port, "D", "U", "P"); }

TEST(LoginText, FollowsTheGrammar) {
  LoginRequest r = request_for(1);
  EXPECT_EQ(build_login_text(r),
            "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'on' version = '202'");
  r.encryptor = "E1";
  r.char_set.reset();
  r.auto_commit = false;
  EXPECT_EQ(build_login_text(r), "login database = D user='U' password='P' encryptor = 'E1' auto_commit = 'off' version = '202'");
}

TEST(ModeNames, IgnoreLetterCaseButAreWhole) {
  struct Case {
    const char* name;
    TransportMode mode;
    bool unknown;  // plain, and not the plain mode's own name
  };
  const Case cases[] = {
      {"ssl", TransportMode::own_cipher, false}, {"SSL", TransportMode::own_cipher, false},
      {"Ssl", TransportMode::own_cipher, false}, {"TLS", TransportMode::tls, false},
      {"tLs", TransportMode::tls, false},        {"gmssl", TransportMode::ntls, false},
      {"Gmssl", TransportMode::ntls, false},     {"NSSL", TransportMode::plain, false},
      {"nssl", TransportMode::plain, false},     {"ssl ", TransportMode::plain, true},
      {"", TransportMode::plain, true},          {"tls1.3", TransportMode::plain, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(mode_of(c.name), c.mode);
    EXPECT_EQ(is_secure_mode_name(c.name), c.mode != TransportMode::plain);
    EXPECT_EQ(is_unknown_mode_name(c.name), c.unknown);
  }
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
  testing_support::TextNotices out;
  auto conn = connect_and_login(request_for(server.port()), out).value_or(nullptr);
  ASSERT_TRUE(conn);
  EXPECT_EQ(conn->database, "D");
  EXPECT_EQ(conn->transport, TransportMode::plain);
  // The rest of the answer is still unread on the socket.
  char next[3];
  ASSERT_TRUE(conn->link->read_exact(next, 3));
  EXPECT_EQ(std::string(next, 3), "XYZ");
  conn.reset();
  server.thread.join();
  EXPECT_EQ(server.first_read,
            "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'on' version = '202'");
  EXPECT_EQ(server.rest, "");
  EXPECT_EQ(out.text(), "");
}

TEST(PlainLogin, AnyStatusButKGivesNoConnection) {
  RecordingServer server("E");
  testing_support::TextNotices out;
  EXPECT_FALSE(connect_and_login(request_for(server.port()), out));
  server.thread.join();  // the client closed at once: nothing more was sent or awaited
  EXPECT_EQ(server.rest, "");
}

TEST(PlainLogin, NoServerOrUnresolvableHostGivesNoConnectionSilently) {
  testing_support::TextNotices out;
  std::uint16_t closed_port;
  {
    platform::Socket s = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
    closed_port = platform::local_port(s);
  }
  EXPECT_FALSE(connect_and_login(request_for(closed_port), out));
  LoginRequest r = request_for(1);
  r.host = "no-such-host.invalid";
  EXPECT_FALSE(connect_and_login(r, out));
  EXPECT_EQ(out.text(), "");
}

TEST(PlainLogin, OverlongLoginTextIsRefusedWhole) {
  testing_support::TextNotices out;
  LoginRequest r = request_for(1);
  r.password = std::string(200, 'p');
  EXPECT_FALSE(connect_and_login(r, out));
  EXPECT_NE(out.text().find("Login text too long"), std::string::npos);
}

// True when a connection waits on the listener (the look does not wait).
bool connection_pending(const platform::Socket& listener) { return listener.readable_now(); }

TEST(LoginValues, ThoseThatWouldChangeTheLoginTextAreRefusedWithNothingSent) {
  struct Case {
    const char* what;
    std::string LoginRequest::*field;
    std::string value;
    const char* message;  // empty: the value goes out verbatim
  };
  const std::string quote_in_password =
      "ERROR: the password holds a quote before a login key, which would change the login text; nothing was sent.\r\n";
  const Case cases[] = {
      {"another user in the password", &LoginRequest::password, "zz' user='root' password='x", quote_in_password.c_str()},
      {"key in any letter case, no blank", &LoginRequest::password, "x'VERSION = '1", quote_in_password.c_str()},
      {"key after a tab, no equals sign", &LoginRequest::password, "x'\tauto_commit", quote_in_password.c_str()},
      {"zero byte in the password", &LoginRequest::password, std::string("ab\0cd", 5),
       "ERROR: the password holds a zero byte, which would change the login text; nothing was sent.\r\n"},
      {"another password in the user name", &LoginRequest::user, "u' password='p",
       "ERROR: the user name holds a quote before a login key, which would change the login text; nothing was "
       "sent.\r\n"},
      {"key after a blank in the bare database name", &LoginRequest::database, "db user='root'",
       "ERROR: the database name holds a blank before a login key, which would change the login text; nothing was "
       "sent.\r\n"},
      {"ordinary quotes", &LoginRequest::password, "it's 'quoted' too", ""},
      {"a quote before a word that only starts like a key", &LoginRequest::password, "o' users' x", ""},
      {"quotes alone", &LoginRequest::password, "''", ""},
      {"a quote in the database name", &LoginRequest::database, "db'x", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TextNotices out;
    if (*c.message != '\0') {
      platform::Socket listener = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
      LoginRequest r = request_for(platform::local_port(listener));
      r.*c.field = c.value;
      EXPECT_FALSE(connect_and_login(r, out));
      EXPECT_EQ(out.text(), c.message);
      EXPECT_FALSE(connection_pending(listener));  // not even a connection was made
      continue;
    }
    RecordingServer server("K");
    LoginRequest r = request_for(server.port());
    r.*c.field = c.value;
    auto conn = connect_and_login(r, out).value_or(nullptr);
    EXPECT_TRUE(conn);
    conn.reset();
    server.thread.join();
    EXPECT_EQ(server.first_read, build_login_text(r));
    EXPECT_NE(server.first_read.find(c.value), std::string::npos);
    EXPECT_EQ(out.text(), "");
  }

  // The encryptor is checked like every quoted value; a reconnect refuses as a first login does.
  testing_support::TextNotices out;
  LoginSettings settings;
  settings.host = "127.0.0.1";
  settings.port = 1;
  settings.database = "D";
  settings.user = "U";
  settings.password = "P";
  settings.encryptor = "e' char_set='x";
  std::unique_ptr<Connection> current;
  EXPECT_FALSE(reconnect(current, settings, out));
  EXPECT_EQ(out.text(),
            "ERROR: the encryptor holds a quote before a login key, which would change the login text; nothing was "
            "sent.\r\nConnect failed.\r\n");
}

TEST(Reconnect, ReportsFailureAndLeavesNoConnection) {
  testing_support::TextNotices out;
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
  EXPECT_EQ(out.text(), "Connect failed.\r\n");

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
