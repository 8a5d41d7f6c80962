// LOAD ... FROM STREAM as the bytes go: the chunks a client sends and what
// vnlite answers to each, down to the closing "K".
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "client/byte_layer.h"
#include "client/execute.h"
#include "client/request.h"
#include "platform/byte_order.h"
#include "tests/support/live_vnlite.h"

namespace {

using testing_support::LiveVnlite;

constexpr const char* load_t = "LOAD APPEND TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' ";

// A chunk's bytes: each record with its length before it.
std::string records(const std::vector<std::string>& texts) {
  std::string block;
  for (const std::string& text : texts) {
    char length[4];
    platform::store_be32(length, static_cast<std::uint32_t>(text.size()));
    block.append(length, 4);
    block += text;
  }
  return block;
}

void send_chunk(client::Connection& conn, std::int32_t count, const std::string& block) {
  client::write_load_chunk(conn, static_cast<std::uint32_t>(count), block.data(), block.size());
}

// Sends the statement and the start word; true when the load was accepted.
bool start_load(client::Connection& conn, const std::string& statement) {
  client::write_statement_request(conn, statement);
  if (platform::Status answer = client::read_load_answer(conn); !answer) {
    ADD_FAILURE() << answer.reason();
    return false;
  }
  client::write_load_start(conn);
  client::read_load_start_answer(conn);
  return true;
}

// Sends the end marker and reads the answers up to the end, one line each:
// "E" or "W", a blank and the text.
std::string finish_load(client::Connection& conn) {
  client::write_load_end(conn);
  std::string answers;
  for (;;) {
    const client::LoadItem item = client::read_load_item(conn);
    if (item.kind == client::LoadItem::Kind::end) return answers;
    answers += item.kind == client::LoadItem::Kind::error ? "E " : "W ";
    answers += item.text + "\n";
  }
}

std::int64_t rows_in_t(LiveVnlite& lite, client::Connection& conn) {
  auto r = lite.must(conn, "select count(*) from t");
  client::Row row = r ? client::next_row(*r) : nullptr;
  if (!row || client::cell_length(row, 0) != 8) return -1;
  std::int64_t v;
  std::memcpy(&v, client::cell_data(row, 0), 8);
  return v;
}

TEST(StreamLoadExchange, EachChunkAnsweredAndAFatalRecordUndoesTheWholeLoad) {
  struct Case {
    const char* what;
    const char* options;                            // after the statement's fixed part
    std::vector<std::vector<std::string>> chunks;   // each chunk's records
    std::size_t cut = 0;                            // bytes cut from the last chunk's end
    const char* answers;
    std::int64_t rows;                              // in t afterwards (it starts with one)
  };
  const Case cases[] = {
      {"two chunks", "", {{"1|a", "2|b|"}, {"3|c"}}, 0, "", 4},
      {"a bad record is a warning", "", {{"1|a", "2", "3|c|d"}}, 0,
       "W record 2: 1 fields for 2 columns\nW record 3: 3 fields for 2 columns\n", 2},
      {"with REINDEX", "WITH REINDEX ", {{"1|a"}}, 0, "", 2},
      {"a record past its chunk's end", "", {{"1|a"}, {"2|b", "3|c"}}, 1,
       "E record 3: runs past the end of its chunk; nothing was loaded\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LiveVnlite lite;
    auto conn = lite.login();
    ASSERT_TRUE(conn);
    lite.must(*conn, "create table t (a integer, b varchar(5))");
    lite.must(*conn, "insert into t values (0, 'z')");
    ASSERT_TRUE(start_load(*conn, std::string(load_t) + c.options + "PARALLEL 1,1 ;"));
    for (std::size_t i = 0; i < c.chunks.size(); ++i) {
      std::string block = records(c.chunks[i]);
      if (i + 1 == c.chunks.size()) block.resize(block.size() - c.cut);
      send_chunk(*conn, static_cast<std::int32_t>(c.chunks[i].size()), block);
    }
    EXPECT_EQ(finish_load(*conn), c.answers);
    EXPECT_EQ(rows_in_t(lite, *conn), c.rows);
  }
}

TEST(StreamLoadExchange, AChunkBeyondTheSessionsMemoryShareIsReadAndDroppedWithTheRest) {
  // A budget of 8 MiB: 1 MiB for one session.
  LiveVnlite lite([](server::ServerOptions& options) { options.memory_budget_mib = 8; });
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer, b varchar(5))");
  ASSERT_TRUE(start_load(*conn, std::string(load_t) + "PARALLEL 1,1 ;"));
  send_chunk(*conn, 1, records({"1|a"}));
  const std::string large = records({"2|" + std::string(2 << 20, 'x')});
  send_chunk(*conn, 1, large);
  send_chunk(*conn, 1, records({"3|c"}));  // read and dropped
  EXPECT_EQ(finish_load(*conn), "E a chunk of " + std::to_string(large.size()) +
                                    " bytes does not fit in this session's share of the server's memory budget "
                                    "(1 MiB); nothing was loaded\n");
  EXPECT_EQ(rows_in_t(lite, *conn), 0);
}

TEST(StreamLoadExchange, FramingThatCannotBeRightEndsTheSessionAndLoadsNothing) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer, b varchar(5))");
  ASSERT_TRUE(start_load(*conn, std::string(load_t) + "PARALLEL 1,1 ;"));
  send_chunk(*conn, 1, records({"1|a"}));
  send_chunk(*conn, 3, "ab");  // three records cannot fit in two bytes
  std::uint8_t byte = 0;
  EXPECT_ANY_THROW(client::conn_read_exact(*conn, &byte, 1));
  auto again = lite.login();
  ASSERT_TRUE(again);
  EXPECT_EQ(rows_in_t(lite, *again), 0);
}

}  // namespace
