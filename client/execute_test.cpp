#include "client/execute.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/memory_link.h"
#include "client/type_codes.h"
#include "platform/socket.h"
#include "tests/support/fake_peer.h"
#include "tests/support/peer_connection.h"
#include "tests/support/text_notices.h"

// Defined with the replaced global allocation functions in allocation_probe_test.cpp.
namespace allocation_probe {
extern std::atomic<bool> on;
extern std::atomic<std::size_t> largest;
}  // namespace allocation_probe

namespace client {
namespace {

using namespace std::string_literals;
using testing_support::be16;
using testing_support::be32;
using testing_support::FakePeer;
using testing_support::text_field;

// "select 1" as a statement request.
const std::string select_1_request = "?"s + be32(8) + "select 1" + "\0"s + be32(0);

std::string column(std::string_view name, std::int32_t type, std::int32_t size = 0, std::int32_t flags = 0) {
  return text_field(name) + be32(type) + be32(size) + be32(flags);
}

std::string int_cell(std::int32_t v) { return be32(4) + be32(v); }

// One INTEGER column named T.A.
const std::string one_int_column = "A"s + be32(1) + column("T.A", tc_integer);

struct Decoded {
  std::unique_ptr<ResultSet> result;
  std::string printed;
  std::string written;  // what the client sent while reading
};

// Decodes a reply from memory, handed out `max_read` bytes per read.
Decoded decode(const std::string& reply, std::size_t max_read = 65536) {
  auto link = std::make_unique<MemoryLink>(reply, max_read);
  MemoryLink* raw = link.get();
  auto conn = connection_over(std::move(link));
  testing_support::TextNotices out;
  Decoded d;
  try {
    d.result = read_reply(*conn, out);
  } catch (const TransportError&) {
  }
  d.printed = out.text();
  d.written = raw->written();
  if (d.result) d.result->connection = nullptr;  // the connection goes now
  return d;
}

TEST(StatementRequest, SelectFromDualIs28BytesInOneWrite) {
  const std::string want = "?\x00\x00\x00\x12SELECT * FROM DUAL\x00\x00\x00\x00\x00"s;
  ASSERT_EQ(want.size(), 28u);
  FakePeer peer({testing_support::expect(want), testing_support::send("K")});
  auto conn = testing_support::connect_without_login(peer.port());
  ASSERT_TRUE(conn);
  testing_support::TextNotices out;
  auto result = execute(*conn, "SELECT * FROM DUAL", out);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->ok);
  conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();

  auto link = std::make_unique<MemoryLink>("K");
  MemoryLink* raw = link.get();
  auto mem = connection_over(std::move(link));
  ASSERT_TRUE(execute(*mem, "SELECT * FROM DUAL", out));
  EXPECT_EQ(raw->write_calls(), 1u);
  EXPECT_EQ(raw->written(), want);
}

TEST(ParameterRequest, TextAndBinaryParametersInTwoWrites) {
  StatementParams params = params_new("insert into t values(?, ?)");
  const char empty[1] = {};
  ASSERT_TRUE(params_set(params, 0, "hello", 5, 1));
  ASSERT_TRUE(params_set(params, 1, empty, 0, 0));  // empty: one zero byte
  EXPECT_FALSE(params_set(params, 100, "x", 1, 0));
  EXPECT_FALSE(params_set(params, -1, "x", 1, 0));
  const std::string head = "?\x00\x00\x00\x1ainsert into t values(?, ?)\x00"s;
  const std::string tail = "\x00\x00\x00\x02"
                           "\x00\x00\x00\x01\x00\x20\x00\x00\x00\x05hello"
                           "\x00\x00\x00\x01\x00\x22\x00\x00\x00\x01\x00"s;
  FakePeer peer({testing_support::expect(head + tail), testing_support::send("U"s + be32(1) + "K")});
  auto conn = testing_support::connect_without_login(peer.port());
  ASSERT_TRUE(conn);
  testing_support::TextNotices out;
  auto result = execute_with_params(*conn, params, out);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->updated, 1);
  conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();

  auto link = std::make_unique<MemoryLink>("K");
  MemoryLink* raw = link.get();
  auto mem = connection_over(std::move(link));
  ASSERT_TRUE(execute_with_params(*mem, params, out));
  EXPECT_EQ(raw->write_calls(), 2u);  // the statement, then the parameters
  EXPECT_EQ(raw->written(), head + tail);
}

TEST(ReadReply, MarkersFillTheResult) {
  struct Case {
    const char* name;
    std::string reply;
    int ok;
    ReplyKind reply_kind;
    MessageKind message_kind;
    std::optional<std::string> message;
    int updated, deleted, inserted, columns, rows;
    std::string printed;
  };
  const std::string row7 = "R"s + int_cell(7);
  using R = ReplyKind;
  using M = MessageKind;
  const Case cases[] = {
      {"K alone", "K", 1, R::none, M::none, {}, 0, 0, 0, 0, 0, ""},
      {"U counts add up", "U"s + be32(3) + "U" + be32(4) + "K", 1, R::update, M::none, {}, 7, 0, 0, 0, 0, ""},
      {"D then I", "D"s + be32(2) + "I" + text_field("abc") + "I" + be32(0) + "K",
       1, R::insert, M::none, {}, 0, 2, 2, 0, 0, ""},
      {"W before rows keeps ok", "W"s + text_field("careful") + "K",
       1, R::none, M::warning, "careful", 0, 0, 0, 0, 0, ""},
      {"W inside rows clears ok", one_int_column + row7 + "W" + text_field("late") + "K",
       0, R::rows, M::warning, "late", 0, 0, 0, 1, 1, ""},
      {"E then A sets ok again", "E"s + text_field("bad") + one_int_column + row7 + "K",
       1, R::rows, M::error, "bad", 0, 0, 0, 1, 1, ""},
      {"F", "F"s + text_field("fatal") + "K", 0, R::none, M::fatal, "fatal", 0, 0, 0, 0, 0, ""},
      {"E inside rows", one_int_column + "E" + text_field("oops") + "K",
       0, R::rows, M::error, "oops", 0, 0, 0, 1, 0, ""},
      {"last message wins", "W"s + text_field("one") + "W" + text_field("two") + "K",
       1, R::none, M::warning, "two", 0, 0, 0, 0, 0, ""},
      {"O of length 0", "O"s + be32(9) + be32(0) + "K",
       1, R::none, M::none, {}, 0, 0, 0, 0, 0, "function return NONE\n"},
      {"O with a payload", "O"s + be32(9) + be32(3) + "xyzK", 1, R::none, M::none, {}, 0, 0, 0, 0, 0, ""},
      {"M printed at once", "M"s + text_field("hello") + one_int_column + "M" + text_field("mid") + "K",
       1, R::rows, M::none, {}, 0, 0, 0, 1, 0, "hello\r\nmid\r\n"},
      {"unknown markers skipped", "Z\x00\xff"s + "K", 1, R::none, M::none, {}, 0, 0, 0, 0, 0, ""},
      {"$ ends a row stream", one_int_column + row7 + "Z" + row7 + "$" + be32(5),
       1, R::rows, M::none, {}, 0, 0, 0, 1, 2, ""},
  };
  for (const Case& c : cases) {
    for (std::size_t max_read : {1, 65536}) {
      SCOPED_TRACE(testing::Message() << c.name << ", reads of " << max_read);
      Decoded d = decode(c.reply, max_read);
      ASSERT_TRUE(d.result);
      const ResultSet& r = *d.result;
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(r.ok, c.ok);
      EXPECT_EQ(r.reply_kind, c.reply_kind);
      EXPECT_EQ(r.message_kind, c.message_kind);
      if (c.message) {
        ASSERT_NE(r.message, nullptr);
        EXPECT_EQ(std::string(r.message), *c.message);
      } else {
        EXPECT_EQ(r.message, nullptr);
      }
      EXPECT_EQ(r.updated, c.updated);
      EXPECT_EQ(r.deleted, c.deleted);
      EXPECT_EQ(r.inserted, c.inserted);
      EXPECT_EQ(r.column_count, c.columns);
      EXPECT_EQ(r.row_count, c.rows);
      EXPECT_EQ(d.printed, c.printed);
      EXPECT_EQ(d.written, "");
    }
  }
}

TEST(ReadReply, RowsAreConvertedAndZeroTerminated) {
  const std::string reply = "A"s + be32(5) + column("T.I", tc_integer, 0, 2) + column("T.B", tc_bigint) +
                            column("T.C", tc_char, 20) + column("T.N", tc_numeric, (10 << 16) | 2) +
                            column("T.D", tc_datetime) + "R" + int_cell(-5) + be32(8) +
                            "\x00\x00\x00\x01\x00\x00\x00\x02"s + text_field("abc") + text_field("12.50") +
                            be32(0) + "R" + be32(0) + be32(0) + be32(0) + be32(0) + be32(0) + "K";
  Decoded d = decode(reply);
  ASSERT_TRUE(d.result);
  ResultSet& r = *d.result;
  EXPECT_STREQ(column_name(r, 2), "T.C");
  EXPECT_EQ(column_size(r, 3), (10 << 16) | 2);
  EXPECT_EQ(column_flags(r, 0), 2);
  EXPECT_STREQ(type_name_of(r, 4), "DATETIME");
  Row row = next_row(r);
  ASSERT_NE(row, nullptr);
  std::int32_t i = 0;
  std::memcpy(&i, cell_data(row, 0), 4);
  EXPECT_EQ(i, -5);
  std::int64_t b = 0;
  std::memcpy(&b, cell_data(row, 1), 8);
  EXPECT_EQ(b, (std::int64_t{1} << 32) | 2);
  EXPECT_EQ(cell_length(row, 2), 3);
  EXPECT_STREQ(cell_data(row, 2), "abc");
  EXPECT_EQ(cell_data(row, 0)[4], '\0');
  EXPECT_EQ(cell_length(row, 4), 0);  // NULL: no bytes read, nothing converted
  row = next_row(r);
  ASSERT_NE(row, nullptr);
  for (int c = 0; c < 5; ++c) {
    EXPECT_EQ(cell_length(row, c), 0);
    EXPECT_STREQ(cell_data(row, c), "");
  }
  EXPECT_EQ(next_row(r), nullptr);
}

// Whether a cell is taken whole from the receive buffer or read in pieces,
// it ends up as the type table converts it.
TEST(ReadReply, EveryTypeConvertsAlikeOnBothReadPaths) {
  for (std::int32_t code = -1; code <= 46; ++code) {
    SCOPED_TRACE(code);
    const int width = fixed_width(code) > 0 ? fixed_width(code) : 3;
    std::string wire;
    for (int i = 0; i < width; ++i) wire += static_cast<char>(0x11 * (i + 1));
    std::string want = wire;
    to_host_order(code, want.data(), width);
    for (std::size_t max_read : {1, 65536}) {
      Decoded d = decode("A"s + be32(1) + column("T.V", code) + "R" + be32(width) + wire + "K", max_read);
      ASSERT_TRUE(d.result);
      Row row = next_row(*d.result);
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(std::string(cell_data(row, 0), static_cast<std::size_t>(width)), want) << max_read;
    }
  }
}

// A fixed-width value of another length is kept exactly as received.
TEST(ReadReply, FixedWidthValueOfTheWrongLengthIsNotConverted) {
  Decoded d = decode(one_int_column + "R" + be32(2) + "\x01\x02K"s + "R" + be32(6) + "\x01\x02\x03\x04\x05\x06K");
  ASSERT_TRUE(d.result);
  Row row = next_row(*d.result);
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(cell_length(row, 0), 2);
  EXPECT_EQ(std::string(cell_data(row, 0), 3), "\x01\x02\x00"s);
  EXPECT_FALSE(has_type_width(column_type(*d.result, 0), cell_length(row, 0)));
}

TEST(ReadReply, RowsCrossTheReferenceBlocks) {
  for (int rows : {1000, 1001}) {
    SCOPED_TRACE(rows);
    std::string reply = one_int_column;
    for (int i = 0; i < rows; ++i) reply += "R" + int_cell(i);
    // Odd read sizes cut cells anywhere: whole cells and cut ones take different paths.
    Decoded d = decode(reply + "K", rows == 1000 ? 65536 : 13);
    ASSERT_TRUE(d.result);
    EXPECT_EQ(d.result->row_blocks.size(), rows == 1000 ? 1u : 2u);
    int want = 0;
    while (Row row = next_row(*d.result)) {
      std::int32_t v = 0;
      std::memcpy(&v, cell_data(row, 0), 4);
      ASSERT_EQ(v, want++);
    }
    EXPECT_EQ(want, rows);
  }
}

// A nested result inside a row stream is dropped; its rows are acknowledged
// with "." while the main result's row count is a multiple of 20000.
TEST(ReadRows, NestedResultsAreDiscarded) {
  const std::string nested = "A"s + be32(2) + column("X", tc_char) + column("Y", tc_blob);
  const std::string nested_row = "R"s + text_field("ab") + be32(0);
  Decoded none_before = decode(one_int_column + nested + nested_row + nested_row + "K");
  ASSERT_TRUE(none_before.result);
  EXPECT_EQ(none_before.result->row_count, 0);
  EXPECT_EQ(none_before.result->column_count, 1);
  EXPECT_EQ(none_before.written, "..");

  Decoded one_before = decode(one_int_column + "R" + int_cell(1) + nested + nested_row + "W" + text_field("w") + "K");
  ASSERT_TRUE(one_before.result);
  EXPECT_EQ(one_before.result->row_count, 1);
  // The marker that ended the nested rows was handled.
  EXPECT_EQ(one_before.result->message_kind, MessageKind::warning);
  EXPECT_EQ(one_before.written, "");
}

// Replies cut off by the peer: before the row stream the request yields
// nothing; inside it the rows so far stay and the connection is given up.
TEST(PeerFailure, ClosingMidReply) {
  const std::string rows = one_int_column + "R" + int_cell(1) + "R" + int_cell(2) + "K";
  const std::size_t stream_start = one_int_column.size();
  struct Case {
    const char* name;
    std::string sent;
    int rows;  // -1: no result
  };
  const Case cases[] = {
      {"nothing", "", -1},
      {"inside a marker's text", "W"s + be32(10) + "abc", -1},
      {"inside a count", "U\x00\x00"s, -1},
      {"inside a descriptor", rows.substr(0, 12), -1},
      {"right after the descriptors", rows.substr(0, stream_start), 0},
      {"inside the first row's length", rows.substr(0, stream_start + 3), 0},
      {"inside the second value", rows.substr(0, stream_start + 9 + 6), 1},
      {"before the end marker", rows.substr(0, rows.size() - 1), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer({testing_support::expect(select_1_request), testing_support::send(c.sent), testing_support::close()});
    auto conn = testing_support::connect_without_login(peer.port());
    ASSERT_TRUE(conn);
    testing_support::TextNotices out;
    auto result = execute(*conn, "select 1", out);
    if (c.rows < 0) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->row_count, c.rows);
      EXPECT_TRUE(result->complete);
    }
    EXPECT_FALSE(conn->link->valid());
    // The next request fails at once: nothing is sent, nothing awaited.
    EXPECT_FALSE(execute(*conn, "select 1", out));
    conn.reset();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
  }
}

// Whether a request whose reply is lost can have reached the server: only a
// request all of whose bytes went to the kernel can. A connection given up
// before, or a write that fails part-way, means the server never had it whole.
TEST(PeerFailure, LostRequestTellsWhetherItLeftWhole) {
  struct Case {
    const char* name;
    void (*prepare)(MemoryLink&);
    bool written;
    bool sent_whole;
  };
  const Case cases[] = {
      {"reply lost after the request", [](MemoryLink&) {}, true, true},
      {"link closed before", [](MemoryLink& link) { link.close(); }, false, false},
      {"write fails", [](MemoryLink& link) { link.fail_writes(); }, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool with_params : {false, true}) {
      auto owned = std::make_unique<MemoryLink>("");
      MemoryLink* link = owned.get();
      auto conn = connection_over(std::move(owned));
      conn->request_incomplete = !c.sent_whole;  // a stale answer from the last request must not show
      c.prepare(*link);
      testing_support::TextNotices out;
      StatementParams params = params_new("select 1");
      params_set(params, 0, "x", 1, 1);
      EXPECT_FALSE(with_params ? execute_with_params(*conn, params, out) : execute(*conn, "select 1", out));
      EXPECT_EQ(!link->written().empty(), c.written);
      EXPECT_EQ(conn_request_sent_whole(*conn), c.sent_whole);
    }
  }
}

// The probe before a request sees the server's end of file, or a reset,
// without taking a byte: what came before the close is still read in order.
TEST(PeerFailure, ClosedConnectionIsSeenWithoutTakingItsLastBytes) {
  const std::uint32_t loopback = *platform::parse_ipv4("127.0.0.1");
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "end of file");
    platform::Socket listener = platform::tcp_listen(loopback, 0);
    auto conn =
        connection_over(platform::make_socket_pipe(platform::tcp_connect(loopback, platform::local_port(listener))));
    platform::Socket server = platform::tcp_accept(listener);
    ASSERT_TRUE(server.valid());
    EXPECT_FALSE(conn_peer_closed(*conn));
    ASSERT_TRUE(server.send_all("K", 1));
    EXPECT_FALSE(conn_peer_closed(*conn));  // a byte waiting is no close
    if (reset) {
      server.close_with_reset();
    } else {
      server.close();
    }
    for (int waited_ms = 0; waited_ms < 10000 && !conn_peer_closed(*conn); ++waited_ms) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(conn_peer_closed(*conn));
    if (!reset) {
      EXPECT_EQ(conn_read_byte(*conn), 'K');
      EXPECT_THROW(conn_read_byte(*conn), TransportError);
    }
    // A request now is not written: the connection is given up instead.
    testing_support::TextNotices out;
    EXPECT_FALSE(execute(*conn, "select 1", out));
    EXPECT_FALSE(conn_request_sent_whole(*conn));
    EXPECT_FALSE(conn->link->valid());
  }
}

// A server sending lengths it does not back with bytes: no length is
// allocated before its bytes arrive, a negative one ends the request, and
// the client never waits on a connection it has given up.
TEST(PeerFailure, HostileLengths) {
  struct Case {
    const char* name;
    std::string sent;
    bool keep_open;  // the peer does not hang up: the client must
    int rows;        // -1: no result
  };
  const std::string huge = be32(0x7fffffff);
  const Case cases[] = {
      {"huge value in a row", one_int_column + "R" + int_cell(1) + "R" + huge + std::string(100, 'x'), false, 1},
      {"huge text before rows", "E"s + huge + "some text", false, -1},
      {"huge insert report", "I"s + huge + "abc", false, -1},
      {"huge column count", "A"s + huge + column("T.A", tc_integer), false, -1},
      {"huge column name", "A"s + be32(1) + huge + "T.", false, -1},
      {"negative value length", one_int_column + "R" + int_cell(1) + "R" + be32(-1) + "K", true, 1},
      {"negative text length", "W"s + be32(-5) + "K", true, -1},
      {"negative column count", "A"s + be32(-1) + "K", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::PeerScript script = {testing_support::expect(select_1_request), testing_support::send(c.sent)};
    if (!c.keep_open) script.push_back(testing_support::close());
    FakePeer peer(std::move(script));
    auto conn = testing_support::connect_without_login(peer.port());
    ASSERT_TRUE(conn);
    testing_support::TextNotices out;
    allocation_probe::largest = 0;
    allocation_probe::on = true;
    auto result = execute(*conn, "select 1", out);
    allocation_probe::on = false;
    EXPECT_LT(allocation_probe::largest.load(), std::size_t{4} << 20);
    if (c.rows < 0) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result);
      EXPECT_EQ(result->row_count, c.rows);
      EXPECT_TRUE(result->complete);
    }
    EXPECT_FALSE(conn->link->valid());
    conn.reset();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
  }
}

// Large values arrive piece by piece but end up whole, zero-terminated.
TEST(ReadReply, LargeValuesAreReadWhole) {
  for (std::size_t n : {std::size_t{32766}, std::size_t{32767}, std::size_t{262144}, std::size_t{600001}}) {
    SCOPED_TRACE(n);
    std::string value(n, 'v');
    value[0] = 'a';
    value[n - 1] = 'z';
    Decoded d = decode("A"s + be32(1) + column("T.B", tc_blob) + "R" + be32(static_cast<std::int32_t>(n)) + value + "K",
                       7000);
    ASSERT_TRUE(d.result);
    Row row = next_row(*d.result);
    ASSERT_NE(row, nullptr);
    ASSERT_EQ(cell_length(row, 0), static_cast<std::int32_t>(n));
    EXPECT_EQ(std::string(cell_data(row, 0), n), value);
    EXPECT_EQ(cell_data(row, 0)[n], '\0');
  }
}

TEST(PeerLogin, PlainLoginHelperThenAStatement) {
  FakePeer peer(testing_support::after_plain_login(
      {testing_support::expect(select_1_request), testing_support::send("U"s + be32(2) + "K")}));
  testing_support::TextNotices out;
  auto conn = testing_support::plain_login(peer.port(), out);
  ASSERT_TRUE(conn);
  auto result = execute(*conn, "select 1", out);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->updated, 2);
  conn.reset();
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
}

// The loader's side of a stream load: the answer to its statement and the
// replies to its records.
TEST(LoadReplies, AnswerToTheStatement) {
  struct Case {
    std::string reply;
    bool accepted;
    const char* refusal;
    bool usable_after;  // the connection is still in step
  };
  const Case cases[] = {
      {"K"s, true, "", true},
      {"\x01"s, true, "", true},  // any status but an error accepts
      {"E"s + text_field("table T not found") + "K", false, "table T not found", true},
      // The byte after the refusal is lost: the refusal stands, the connection goes.
      {"E"s + text_field("table T not found"), false, "table T not found", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    auto conn = connection_over(std::make_unique<MemoryLink>(c.reply));
    platform::Status answer = read_load_answer(*conn);
    EXPECT_EQ(answer.ok(), c.accepted);
    EXPECT_EQ(answer.reason(), c.refusal);
    EXPECT_EQ(conn->link->valid(), c.usable_after);
  }
  // Nothing at all: the failure is the caller's to handle.
  auto conn = connection_over(std::make_unique<MemoryLink>(""));
  EXPECT_THROW((void)read_load_answer(*conn), TransportError);
}

TEST(LoadReplies, ItemsUpToTheEndPassingOverUnknownBytes) {
  auto conn = connection_over(std::make_unique<MemoryLink>(
      "W"s + text_field("record 2: 3 fields for 2 columns") + "\x07" + "E" + text_field("disk full") + "K" + "W"));
  LoadItem item = read_load_item(*conn);
  EXPECT_EQ(item.kind, LoadItem::Kind::warning);
  EXPECT_EQ(item.text, "record 2: 3 fields for 2 columns");
  item = read_load_item(*conn);
  EXPECT_EQ(item.kind, LoadItem::Kind::error);
  EXPECT_EQ(item.text, "disk full");
  EXPECT_EQ(read_load_item(*conn).kind, LoadItem::Kind::end);
  // A warning cut short of its text.
  EXPECT_THROW(read_load_item(*conn), TransportError);
}

}  // namespace
}  // namespace client
