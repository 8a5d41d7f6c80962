#include "client/byte_layer.h"

#include <gtest/gtest.h>

#include <string>

#include "client/connection.h"
#include "client/memory_link.h"
#include "tests/support/fake_peer.h"
#include "tests/support/peer_connection.h"

namespace client {
namespace {

using testing_support::FakePeer;

struct MemoryConnection {
  explicit MemoryConnection(std::string incoming = {}, std::size_t max_read = 65536) {
    auto owned = std::make_unique<MemoryLink>(std::move(incoming), max_read);
    link = owned.get();
    conn = connection_over(std::move(owned));
  }
  MemoryLink* link;
  std::unique_ptr<Connection> conn;
};

// The send buffer: pieces up to 2048 bytes are queued, larger ones written
// directly after what was queued; the buffer never reaches 8192 bytes.
TEST(ConnAppend, QueuesOrWritesBySize) {
  struct Case {
    std::size_t queued, piece;
    std::size_t writes_after, fill_after;
  };
  const Case cases[] = {
      {0, 2048, 0, 2048},
      {0, 2049, 1, 0},     // nothing queued: one direct write
      {100, 2049, 2, 0},   // the 100 bytes first, then the piece
      {6000, 2000, 0, 8000},
      {6191, 2000, 0, 8191},
      {6192, 2000, 1, 2000},  // would reach 8192: the 6192 go out first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " + " << c.piece);
    MemoryConnection m;
    std::string queued(c.queued, 'q');
    std::string piece(c.piece, 'p');
    // Queue in pieces the buffer takes without writing.
    for (std::size_t at = 0; at < queued.size(); at += 2000) {
      conn_append(*m.conn, queued.data() + at, std::min<std::size_t>(2000, queued.size() - at));
    }
    ASSERT_EQ(m.link->write_calls(), 0u);
    conn_append(*m.conn, piece.data(), piece.size());
    EXPECT_EQ(m.link->write_calls(), c.writes_after);
    EXPECT_EQ(static_cast<std::size_t>(m.conn->send_fill), c.fill_after);
    conn_flush(*m.conn);
    EXPECT_EQ(m.conn->send_fill, 0);
    EXPECT_EQ(m.link->written(), queued + piece);  // order kept
  }
}

TEST(ConnAppend, AFailedWriteRaisesButAFailedFlushWaitsForTheRead) {
  MemoryConnection m;
  m.link->fail_writes();
  std::string big(3000, 'x');
  EXPECT_THROW(conn_append(*m.conn, big.data(), big.size()), TransportError);
  conn_append(*m.conn, "abc", 3);  // only queued
  conn_flush(*m.conn);             // fails silently
  EXPECT_EQ(m.conn->send_fill, 0);
  EXPECT_THROW(conn_read_byte(*m.conn), TransportError);  // nothing came back
}

// Fields arriving one byte per read (TCP may cut anywhere) read the same.
TEST(ConnRead, FieldsSplitAcrossReads) {
  for (std::size_t max_read : {1, 3, 65536}) {
    SCOPED_TRACE(max_read);
    MemoryConnection m(std::string("A\xff\xff\xff\xfe\x00\x00\x01\x00hello", 14), max_read);
    EXPECT_EQ(conn_read_byte(*m.conn), 'A');
    EXPECT_EQ(conn_read_int32(*m.conn), -2);
    EXPECT_EQ(conn_read_int32(*m.conn), 256);
    char text[5];
    conn_read_exact(*m.conn, text, 5);
    EXPECT_EQ(std::string(text, 5), "hello");
    EXPECT_THROW(conn_read_byte(*m.conn), TransportError);  // then the close
  }
}

TEST(ConnRead, ZeroBytesReadsNothing) {
  MemoryConnection m("xyz");
  char unused = 0;
  conn_read_exact(*m.conn, &unused, 0);
  EXPECT_EQ(m.link->read_calls(), 0u);
}

// A raw reader taking over the link gets the buffered bytes first.
TEST(ConnRead, BufferedBytesGoToTheRawReader) {
  MemoryConnection m("Kdebug text");
  EXPECT_EQ(conn_read_byte(*m.conn), 'K');
  char rest[64];
  const std::size_t n = conn_take_buffered(*m.conn, rest, sizeof rest);
  EXPECT_EQ(std::string(rest, n), "debug text");
  EXPECT_EQ(conn_take_buffered(*m.conn, rest, sizeof rest), 0u);
}

// Against a real socket: the peer hangs up in the middle of a field.
TEST(ConnRead, PeerClosingInsideAFieldRaises) {
  FakePeer peer({testing_support::send("\x00\x00"), testing_support::close()});
  auto conn = testing_support::connect_without_login(peer.port());
  ASSERT_TRUE(conn);
  EXPECT_THROW(conn_read_int32(*conn), TransportError);
  conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
}

TEST(ConnInvalidate, LaterRequestsFailAtOnce) {
  MemoryConnection m("more bytes");
  EXPECT_EQ(conn_read_byte(*m.conn), 'm');
  conn_invalidate(*m.conn);
  EXPECT_THROW(conn_read_byte(*m.conn), TransportError);
  std::string big(3000, 'x');
  EXPECT_THROW(conn_append(*m.conn, big.data(), big.size()), TransportError);
}

}  // namespace
}  // namespace client
