// vnlite's own encryption mode, from a raw socket (byte-exact) and through the
// client library (whole sessions).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cstring>
#include <string>

#include "cipher/envelope.h"
#include "cipher/modexp.h"
#include "cipher/transport_cipher.h"
#include "client/execute.h"
#include "platform/socket.h"
#include "tests/support/live_vnlite.h"

namespace {

using testing_support::LiveVnlite;

platform::Socket connect_to(const LiveVnlite& lite) {
  platform::Socket s = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
  timeval limit{10, 0};  // a server that stops answering fails the test instead of hanging it
  setsockopt(s.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return s;
}

struct PublicKey {
  cipher::Number256 e{}, n{};
};

PublicKey greet(platform::Socket& s) {
  PublicKey key;
  EXPECT_TRUE(s.send_all("~ssl~", 5));
  EXPECT_TRUE(s.receive_exact(key.e.data(), 32));
  EXPECT_TRUE(s.receive_exact(key.n.data(), 32));
  return key;
}

std::uint8_t keystream_byte0(const cipher::ConnectionKey& key) {
  cipher::TransportCipher state;
  cipher::transport_cipher_init(state, key.data());
  return state.block[0];
}

TEST(VnliteOwnCipher, PublicKeyAndStatusUnderTheClientsKey) {
  LiveVnlite lite;
  cipher::ConnectionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x11 * i + 3);
  key[31] &= 0x7F;
  struct Case {
    const char* password;
    char status;
  };
  for (const Case& c : {Case{"alice-pw", 'K'}, Case{"wrong", 'E'}}) {
    SCOPED_TRACE(c.password);
    platform::Socket s = connect_to(lite);
    const PublicKey pub = greet(s);
    cipher::Number256 e65537{};
    e65537[0] = 0x01;
    e65537[2] = 0x01;
    EXPECT_EQ(pub.e, e65537);
    EXPECT_GE(pub.n[31], 0x80);  // above 2^255: every block the client sends fits

    const std::string text = std::string("login database = SYSTEM user='alice' password='") + c.password +
                             "' char_set = 'GBK' auto_commit = 'on' version = '202'";
    std::array<std::uint8_t, cipher::envelope_capacity> envelope;
    const std::size_t size = cipher::build_envelope(envelope, key, text, pub.e, pub.n);
    ASSERT_EQ(size, 32 * (text.size() / 30 + 2));
    ASSERT_TRUE(s.send_all(envelope.data(), size));
    std::uint8_t status = 0;
    ASSERT_TRUE(s.receive_exact(&status, 1));
    EXPECT_EQ(status, static_cast<std::uint8_t>(c.status ^ keystream_byte0(key)));
  }
}

TEST(VnliteOwnCipher, EnvelopesThatDoNotOpenAreClosedWithoutStatus) {
  LiveVnlite lite;
  struct Case {
    const char* what;
    int blocks;
    std::uint8_t fill;
  };
  // Encrypted garbage decrypts to blocks without the filler bytes; eight
  // well-formed text blocks with no terminator run past the login buffer.
  const Case cases[] = {{"garbage", 2, 0x5A}, {"no terminator", 8, 'a'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::Socket s = connect_to(lite);
    const PublicKey pub = greet(s);
    std::string wire;
    for (int i = 0; i < c.blocks; ++i) {
      cipher::Number256 block{};
      if (c.fill == 0x5A) {
        block.fill(c.fill);
        block[31] = 0x3A;
      } else if (i > 0) {
        block.fill(c.fill);
        block[30] = block[31] = cipher::filler_byte;
      }
      cipher::modexp_256(block, block, pub.e, pub.n);
      wire.append(reinterpret_cast<const char*>(block.data()), block.size());
    }
    ASSERT_TRUE(s.send_all(wire.data(), wire.size()));
    char reply[8];
    EXPECT_EQ(s.receive_some(reply, sizeof reply), 0);
  }
}

// Whole sessions through the client: the same statements give the same results
// as in plain mode, with values long enough to cross several keystream refills
// in both directions.
TEST(VnliteOwnCipher, SessionsMatchPlainMode) {
  LiveVnlite lite;
  auto login = [&](const char* mode, const char* password) {
    client::LoginRequest r;
    r.mode_name = mode;
    r.secure = client::is_secure_mode_name(mode);
    r.host = "127.0.0.1";
    r.port = lite.port();
    r.database = "SYSTEM";
    r.user = "alice";
    r.password = password;
    r.char_set = "GBK";
    return client::connect_and_login(r, lite.out).value_or(nullptr);
  };
  EXPECT_FALSE(login("ssl", "bob-pw"));

  auto plain = login("NSSL", "alice-pw");
  ASSERT_TRUE(plain);
  lite.must(*plain, "create table t (id int, v varchar(20000))");
  const std::string long_text(9000, 'q');
  lite.must(*plain, "insert into t values (1, '" + long_text + "'), (2, 'two'), (3, NULL)");

  for (const char* mode : {"ssl", "SSL"}) {
    SCOPED_TRACE(mode);
    auto conn = login(mode, "alice-pw");
    ASSERT_TRUE(conn);
    EXPECT_TRUE(conn->send_cipher && conn->recv_cipher);
    for (int round = 0; round < 3; ++round) {
      auto mine = lite.must(*conn, "select id, v, length(v) from t where v <> '" + long_text + "x' order by id");
      auto theirs = lite.must(*plain, "select id, v, length(v) from t where v <> '" + long_text + "x' order by id");
      ASSERT_TRUE(mine && theirs);
      ASSERT_EQ(mine->row_count, theirs->row_count);
      EXPECT_GE(mine->row_count, 2);
      while (client::Row a = client::next_row(*mine)) {
        client::Row b = client::next_row(*theirs);
        ASSERT_TRUE(b);
        for (int col = 0; col < 3; ++col) {
          const std::int32_t n = client::cell_length(a, col);
          ASSERT_EQ(n, client::cell_length(b, col));
          if (n > 0) {
            EXPECT_EQ(std::string(client::cell_data(a, col), n), std::string(client::cell_data(b, col), n));
          }
        }
      }
    }
    lite.must(*conn, "insert into t values (4, 'from " + std::string(mode) + "')");
  }
  auto count = lite.must(*plain, "select count(*) from t");
  ASSERT_TRUE(count);
  client::Row row = client::next_row(*count);
  ASSERT_TRUE(row);
  std::int32_t n = 0;
  std::memcpy(&n, client::cell_data(row, 0), 4);
  EXPECT_EQ(n, 5);
}

}  // namespace
