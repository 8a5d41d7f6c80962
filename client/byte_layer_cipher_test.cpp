// The byte layer in own-cipher mode: every byte through the keystream once, in
// stream order, whatever the sizes of the pieces; the two raw fields not at all.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "cipher/transport_cipher.h"
#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/memory_link.h"
#include "tests/support/fake_peer.h"
#include "tests/support/text_notices.h"

namespace client {
namespace {

using namespace std::string_literals;
using testing_support::be32;
using testing_support::text_field;

const std::array<std::uint8_t, 32> key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

std::unique_ptr<cipher::TransportCipher> keyed() {
  auto c = std::make_unique<cipher::TransportCipher>();
  cipher::transport_cipher_init(*c, key.data());
  return c;
}

// The peer's side of one direction: a keystream consumed only by the bytes
// that pass through it.
struct PeerStream {
  std::unique_ptr<cipher::TransportCipher> state = keyed();
  std::string bytes;
  PeerStream& enc(std::string plain) {
    cipher::transport_encrypt(*state, plain.data(), plain.size());
    bytes += plain;
    return *this;
  }
  PeerStream& raw(const std::string& plain) {
    bytes += plain;
    return *this;
  }
};

struct OwnCipherConnection {
  explicit OwnCipherConnection(std::string incoming = {}, std::size_t max_read = 65536) {
    auto owned = std::make_unique<MemoryLink>(std::move(incoming), max_read);
    link = owned.get();
    conn = connection_over(std::move(owned));
    conn->transport = TransportMode::own_cipher;
    conn->send_cipher = keyed();
    conn->recv_cipher = keyed();
  }
  MemoryLink* link;
  std::unique_ptr<Connection> conn;
};

// Queued, overflowing and direct pieces all leave as one keystream.
TEST(OwnCipherSend, CiphertextDoesNotDependOnPieceSizes) {
  std::string plain;
  for (int i = 0; i < 20000; ++i) plain += static_cast<char>(i * 7);
  const std::string want = PeerStream().enc(plain).bytes;
  const std::vector<std::vector<std::size_t>> splits = {
      {20000}, {1, 2048, 2049, 5000, 3000, 7902}, {8191, 1, 2048, 2049, 7711}, {100, 19900}};
  for (const auto& split : splits) {
    SCOPED_TRACE(split.size());
    OwnCipherConnection m;
    std::size_t at = 0;
    for (std::size_t piece : split) {
      const std::string before = plain.substr(at, piece);
      std::string copy = before;
      conn_append(*m.conn, copy.data(), copy.size());
      EXPECT_EQ(copy, before);  // the caller's bytes are never encrypted in place
      at += piece;
    }
    ASSERT_EQ(at, plain.size());
    conn_flush(*m.conn);
    EXPECT_EQ(m.link->written(), want);
  }
}

// Bytes are decrypted as they are handed out, not as they are received, so a
// raw field in the middle leaves the keystream where it was.
TEST(OwnCipherReceive, DecryptsInStreamOrderAndSkipsRawFields) {
  PeerStream peer;
  peer.enc("R"s + be32(-7)).raw("$RAW").enc("hello"s + be32(1234567));
  for (std::size_t max_read : {1, 2, 65536}) {
    SCOPED_TRACE(max_read);
    OwnCipherConnection m(peer.bytes, max_read);
    EXPECT_EQ(conn_read_byte(*m.conn), 'R');
    EXPECT_EQ(conn_read_int32(*m.conn), -7);
    char raw[4];
    conn_read_raw(*m.conn, raw, 4);
    EXPECT_EQ(std::string(raw, 4), "$RAW");
    char text[5];
    conn_read_exact(*m.conn, text, 0);  // consumes no keystream
    conn_read_exact(*m.conn, text, 5);
    EXPECT_EQ(std::string(text, 5), "hello");
    EXPECT_EQ(conn_read_int32(*m.conn), 1234567);
  }
}

// Two replies back to back: the "$" integer and the "O" payload travel raw;
// the reply after them must still decrypt.
TEST(OwnCipherReceive, RawFieldsOfRepliesKeepBothSidesInStep) {
  PeerStream peer;
  peer.enc("O"s + be32(1) + be32(3)).raw("xyz").enc("A"s + be32(1) + text_field("T.A") + be32(5) + be32(0) + be32(0) +
                                                    "R" + be32(4) + be32(42) + "$");
  peer.raw(be32(77)).enc("W"s + text_field("next") + "K");
  OwnCipherConnection m(peer.bytes, 3);
  testing_support::TextNotices out;
  auto first = read_reply(*m.conn, out);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->row_count, 1);
  EXPECT_TRUE(first->complete);
  auto second = read_reply(*m.conn, out);
  ASSERT_TRUE(second);
  ASSERT_NE(second->message, nullptr);
  EXPECT_STREQ(second->message, "next");
  EXPECT_EQ(out.text(), "");
}

TEST(OwnCipherReceive, RawReaderGetsBufferedBytesUndecrypted) {
  PeerStream peer;
  peer.enc("K").raw("debug output");
  OwnCipherConnection m(peer.bytes);
  EXPECT_EQ(conn_read_byte(*m.conn), 'K');
  char rest[32];
  const std::size_t n = conn_take_buffered(*m.conn, rest, sizeof rest);
  EXPECT_EQ(std::string(rest, n), "debug output");
}

}  // namespace
}  // namespace client
