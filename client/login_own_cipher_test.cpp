#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "cipher/envelope.h"
#include "cipher/modexp.h"
#include "cipher/transport_cipher.h"
#include "client/connection.h"
#include "platform/socket.h"
#include "tests/support/peer_connection.h"
#include "tests/support/text_notices.h"

namespace client {
namespace {

cipher::Number256 number(const char* hex) {
  cipher::Number256 n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
  return n;
}

// A 256-bit key pair made for these tests (e = 65537, 2^255 < n).
const cipher::Number256 test_n = number("0DEB362359B986F455CD375D604CC3B31B925F27516B503FC1C335AA63A8C3C7");
const cipher::Number256 test_d = number("0111C6DE7525E3E2DF47D420DC5639EF6B5D9D5852B2B2179ED2502C28296EB3");
const cipher::Number256 test_e = number("0100010000000000000000000000000000000000000000000000000000000000");

// The server's side of the exchange on a loopback socket: the greeting, the
// public key, the envelope opened block by block, the status sent through the
// keystream, then one encrypted request read and one encrypted reply sent.
struct OwnCipherServer {
  platform::Socket listener = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
  cipher::Number256 e = test_e, n = test_n;
  char status = 'K';
  std::string greeting;
  std::size_t envelope_bytes = 0;
  bool envelope_complete = false;
  cipher::ConnectionKey key{};
  std::string login_text;
  std::uint8_t status_on_wire = 0;
  std::string request;  // decrypted
  std::thread thread;

  OwnCipherServer() {
    thread = std::thread([this] { serve(); });
  }
  ~OwnCipherServer() {
    if (thread.joinable()) thread.join();
  }
  void join() { thread.join(); }
  std::uint16_t port() const { return platform::local_port(listener); }

  void serve() {
    platform::Socket s = platform::tcp_accept(listener);
    s.set_receive_timeout(10000);  // a broken client must not hang the test
    char g[5];
    if (!s.receive_exact(g, 5)) return;
    greeting.assign(g, 5);
    s.send_all(e.data(), 32);
    s.send_all(n.data(), 32);
    cipher::EnvelopeOpener opener(test_d, n);
    std::array<std::uint8_t, 32> block;
    auto step = cipher::EnvelopeOpener::Step::need_more;
    while (step == cipher::EnvelopeOpener::Step::need_more && s.receive_exact(block.data(), 32)) {
      envelope_bytes += 32;
      step = opener.add_block(block.data());
    }
    if (step != cipher::EnvelopeOpener::Step::complete) return;
    envelope_complete = true;
    key = opener.key();
    login_text = opener.login_text();
    cipher::TransportCipher recv, send;
    cipher::transport_cipher_init(recv, key.data());
    cipher::transport_cipher_init(send, key.data());
    std::uint8_t answer = static_cast<std::uint8_t>(status);
    cipher::transport_encrypt(send, &answer, 1);
    status_on_wire = answer;
    s.send_all(&answer, 1);
    if (status != 'K') return;
    char req[5];
    if (!s.receive_exact(req, 5)) return;
    cipher::transport_decrypt(recv, req, 5);
    request.assign(req, 5);
    char reply[] = "Kdone";
    cipher::transport_encrypt(send, reply, 5);
    s.send_all(reply, 5);
  }
};

LoginRequest own_cipher_request(std::uint16_t port, const char* mode) {
  return testing_support::peer_login_request(port, "D", "U", "P", mode, true);
}

std::uint8_t first_keystream_byte(const cipher::ConnectionKey& key) {
  cipher::TransportCipher state;
  cipher::transport_cipher_init(state, key.data());
  return state.block[0];
}

TEST(OwnCipherLogin, KeysBothDirectionsFromTheEnvelope) {
  for (const char* mode : {"ssl", "SSL"}) {
    SCOPED_TRACE(mode);
    OwnCipherServer server;
    testing_support::TextNotices out;
    const LoginRequest request = own_cipher_request(server.port(), mode);
    auto conn = connect_and_login(request, out).value_or(nullptr);
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->transport, TransportMode::own_cipher);
    EXPECT_EQ(conn->login_exponent, test_e);
    EXPECT_EQ(conn->login_modulus, test_n);

    // The first request byte uses send keystream byte 0, like the status did on
    // the receive side; the reply continues the receive keystream at byte 1.
    char req[] = "?ping";
    cipher::transport_encrypt(*conn->send_cipher, req, 5);
    ASSERT_TRUE(conn->link->write_all(req, 5));
    char reply[5];
    ASSERT_TRUE(conn->link->read_exact(reply, 5));
    cipher::transport_decrypt(*conn->recv_cipher, reply, 5);
    EXPECT_EQ(std::string(reply, 5), "Kdone");
    conn.reset();
    server.join();

    EXPECT_EQ(server.greeting, "~ssl~");
    const std::string text = build_login_text(request);
    EXPECT_EQ(server.login_text, text);
    EXPECT_EQ(server.envelope_bytes, 32 * (text.size() / 30 + 2));
    EXPECT_EQ(server.key[31] & 0x80, 0);
    EXPECT_EQ(server.status_on_wire, static_cast<std::uint8_t>('K' ^ first_keystream_byte(server.key)));
    EXPECT_EQ(server.request, "?ping");
    EXPECT_EQ(out.text(), "");
  }
}

TEST(OwnCipherLogin, ConnectionKeysAreFreshForEachLogin) {
  std::optional<cipher::ConnectionKey> first;
  for (int i = 0; i < 2; ++i) {
    OwnCipherServer server;
    testing_support::TextNotices out;
    auto conn = connect_and_login(own_cipher_request(server.port(), "ssl"), out).value_or(nullptr);
    ASSERT_TRUE(conn);
    char req[] = "?ping";
    cipher::transport_encrypt(*conn->send_cipher, req, 5);
    conn->link->write_all(req, 5);
    conn.reset();
    server.join();
    if (first) {
      EXPECT_NE(*first, server.key);
    }
    first = server.key;
  }
}

TEST(OwnCipherLogin, RefusedWithoutAUsableKeyOrStatus) {
  struct Case {
    const char* what;
    bool zero_exponent, zero_modulus;
    char status;
  };
  const Case cases[] = {
      {"status E", false, false, 'E'},
      {"exponent 0", true, false, 'K'},
      {"modulus 0", false, true, 'K'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OwnCipherServer server;
    if (c.zero_exponent) server.e = cipher::Number256{};
    if (c.zero_modulus) server.n = cipher::Number256{};
    server.status = c.status;
    testing_support::TextNotices out;
    const LoginRequest request = own_cipher_request(server.port(), "ssl");
    EXPECT_FALSE(connect_and_login(request, out));
    server.join();
    // Without a usable key nothing of the login leaves the client.
    const std::size_t envelope = 32 * (build_login_text(request).size() / 30 + 2);
    EXPECT_EQ(server.envelope_bytes, (c.zero_exponent || c.zero_modulus) ? 0u : envelope);
  }
}

TEST(OwnCipherLogin, ServerClosingBeforeTheKeyGivesNoConnection) {
  platform::Socket listener = platform::tcp_listen(*platform::parse_ipv4("127.0.0.1"), 0);
  std::thread peer([&] {
    platform::Socket s = platform::tcp_accept(listener);
    char g[5];
    s.receive_exact(g, 5);
    s.send_all("\x01\x00\x01", 3);  // part of the exponent, then gone
  });
  testing_support::TextNotices out;
  EXPECT_FALSE(connect_and_login(own_cipher_request(platform::local_port(listener), "SSL"), out));
  peer.join();
}

}  // namespace
}  // namespace client
