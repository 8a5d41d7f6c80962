// vnlite driven through the client library over loopback, as a console would.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "client/byte_layer.h"
#include "client/execute.h"
#include "client/request.h"
#include "client/type_codes.h"
#include "platform/clock.h"
#include "platform/socket.h"
#include "tests/support/live_vnlite.h"

namespace {

using client::ResultSet;
using testing_support::LiveVnlite;

std::string hex(const char* bytes, std::int64_t n) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::int64_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The cell as it was on the wire: the client turned it to host order, and the
// same swap turns it back.
std::string wire_hex(const ResultSet& r, client::Row row, int column) {
  std::int64_t n = client::cell_length(row, column);
  if (n <= 0) return "NULL";
  std::string bytes(client::cell_data(row, column), static_cast<std::size_t>(n));
  client::to_host_order(client::column_type(r, column), bytes.data(), n);
  return hex(bytes.data(), n);
}

std::string text_of(client::Row row, int column) {
  std::int64_t n = client::cell_length(row, column);
  return n <= 0 ? std::string("NULL") : std::string(client::cell_data(row, column), static_cast<std::size_t>(n));
}

TEST(VnliteLogin, AcceptsOnlyAKnownUserWithTheRightPasswordAndAnExistingDatabase) {
  LiveVnlite lite;
  struct Case {
    const char* user;
    const char* password;
    const char* database;
    bool accepted;
  };
  const Case cases[] = {
      {"alice", "alice-pw", "SYSTEM", true},
      {"alice", "alice-pw", "system", true},  // database names are case-blind
      {"bob", "bob-pw", "SYSTEM", true},
      {"alice", "bob-pw", "SYSTEM", false},
      {"alice", "alice-p", "SYSTEM", false},
      {"nobody", "alice-pw", "SYSTEM", false},
      {"alice", "alice-pw", "NOSUCHDB", false},
      {"alice", "alice-pw", "../users", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password + "/" + c.database);
    EXPECT_EQ(lite.login(c.user, c.password, c.database) != nullptr, c.accepted);
  }
}

TEST(VnliteLogin, RefusedLoginAnswersOneStatusByteAndCloses) {
  LiveVnlite lite;
  platform::Socket s = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
  std::string text = "login database = SYSTEM user='alice' password='wrong' auto_commit = 'on' version = '202'";
  ASSERT_TRUE(s.send_all(text.data(), text.size()));
  char reply[8];
  ASSERT_EQ(s.receive_some(reply, sizeof reply), 1);
  EXPECT_EQ(reply[0], 'E');
  EXPECT_EQ(s.receive_some(reply, sizeof reply), 0);
}

TEST(VnliteLogin, UnavailableSecureGreetingIsClosedWithoutStatus) {
  // Without --tls-dir and --ntls-dir, and with directories whose files are
  // missing: the server starts all the same, and its log says why a mode is off.
  const std::string missing = "/nonexistent-vnlite-pki";
  struct Case {
    bool with_dirs;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {false, {}},
      {true,
       {"TLS is off: cannot load " + missing + "/server.crt",
        "NTLS is off: cannot load " + missing +
            "/server-sign.crt (missing, not SM2, or not matching its certificate)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.with_dirs);
    LiveVnlite lite([&](server::ServerOptions& o) {
      if (c.with_dirs) o.tls_dir = o.ntls_dir = missing;
    });
    for (const char* greeting : {"~tls~", "gmssl"}) {
      platform::Socket s = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
      ASSERT_TRUE(s.send_all(greeting, 5));
      char reply[8];
      EXPECT_EQ(s.receive_some(reply, sizeof reply), 0) << greeting;
    }
    EXPECT_EQ(lite.log(), c.log);
  }
}

TEST(VnliteTypes, EveryMappedTypeArrivesInItsWireLayout) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  struct Case {
    const char* declared;
    const char* literal;
    std::int32_t code;
    std::int32_t size;
    const char* wire;  // hex of the value as sent, or NULL
  };
  const Case cases[] = {
      {"INTEGER", "-2", 5, 0, "FFFFFFFE"},
      {"INT", "305419896", 5, 0, "12345678"},
      {"BIGINT", "-9000000000", 6, 0, "FFFFFFFDE78EE600"},
      {"SMALLINT", "-300", 4, 0, "FED4"},
      {"TINYINT", "-3", 3, 0, "FD"},
      {"BOOLEAN", "1", 2, 0, "31"},
      {"NUMERIC(10,2)", "12.5", 7, (10 << 16) | 2, "31322E3530"},        // "12.50"
      {"NUMERIC(10,2)", "3", 7, (10 << 16) | 2, "332E3030"},             // "3.00"
      {"DECIMAL", "0.125", 7, -1, "302E313235"},                         // no precision: as is
      {"FLOAT", "1.5", 9, 0, "3FF8000000000000"},  // SQLite keeps 8 bytes: so does the wire
      {"REAL", "0.1", 9, 0, "3FB999999999999A"},   // cut to 4 bytes it read 0.100000001
      {"DOUBLE", "-2.0", 9, 0, "C000000000000000"},
      {"DATE", "'1970-01-02'", 10, 0, "00000001"},
      {"DATE", "'1969-12-31'", 10, 0, "FFFFFFFF"},
      {"DATE", "'0000-12-31'", 10, 0, "FFF506C5"},  // 1 BC, day -719163
      {"TIME", "'01:00:00.250'", 11, 0, "0036EF7A"},
      {"TIMESTAMP", "'1969-12-31 23:59:59.999'", 13, 0, "FFFFFFFFFFFFFFFF"},
      {"DATETIME", "'2000-02-29T12:00:00'", 13, 0, "000000DD9D3A0E00"},
      {"VARCHAR(20)", "'abc'", 30, 20, "616263"},
      {"CHAR(4)", "''", 30, 4, "NULL"},  // an empty text has no bytes: the wire's NULL
      {"CLOB", "'x'", 32, 0, "78"},
      {"TEXT", "'y'", 32, 0, "79"},
      {"BINARY(2)", "x'0001'", 33, 0, "0001"},
      {"BLOB", "x'00FF00'", 34, 0, "00FF00"},
      {"GUID", "'6f1c'", 29, 0, "36663163"},
      {"INTEGER", "NULL", 5, 0, "NULL"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.declared) + " " + c.literal);
    std::string table = "t" + std::to_string(n++);
    lite.must(*conn, "create table " + table + " (v " + c.declared + ")");
    lite.must(*conn, "insert into " + table + " values (" + c.literal + ")");
    auto r = lite.must(*conn, "select v from " + table);
    ASSERT_TRUE(r);
    ASSERT_EQ(client::row_count(*r), 1);
    EXPECT_EQ(client::column_type(*r, 0), c.code);
    EXPECT_EQ(client::column_size(*r, 0), c.size);
    EXPECT_EQ(std::string(client::column_name(*r, 0)), table + ".v");
    client::Row row = client::next_row(*r);
    EXPECT_EQ(wire_hex(*r, row, 0), c.wire);
  }
}

TEST(VnliteTypes, NotNullFlagAndExpressionsTypedByTheirFirstValue) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer not null, b varchar(5))");
  lite.must(*conn, "insert into t values (1, 'x')");
  auto r = lite.must(*conn, "select a, b, a + 1 as c, 'lit', 2.5, x'01' from t");
  ASSERT_TRUE(r);
  EXPECT_EQ(client::column_flags(*r, 0), 2);
  EXPECT_EQ(client::column_flags(*r, 1), 0);
  EXPECT_EQ(std::string(client::column_name(*r, 2)), "c");
  EXPECT_EQ(client::column_type(*r, 2), 6);   // integer expression: BIGINT
  EXPECT_EQ(client::column_type(*r, 3), 30);  // text: CHAR
  EXPECT_EQ(client::column_type(*r, 4), 7);   // real: NUMERIC in its shortest digits
  EXPECT_EQ(client::column_type(*r, 5), 34);  // blob: BLOB
}

// The cell's text for the text-like codes (NUMERIC, CHAR), its wire hex otherwise.
std::string value_of(const ResultSet& r, client::Row row, int column) {
  std::int32_t type = client::column_type(r, column);
  return type == 7 || type == 30 ? text_of(row, column) : wire_hex(r, row, column);
}

TEST(VnliteTypes, ResultColumnsAreNamedSoAHeadingShowsThemWholeAndComputedRealsAreExact) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table emp (name varchar(10), a integer, b integer, \"pct%\" numeric(5,1), \"x.y\" integer, "
                   "rating real)");
  lite.must(*conn, "insert into emp values ('Li', 7, 3, 12.5, 4, 0.1)");
  lite.must(*conn, "create table dept (budget numeric(12,2))");
  lite.must(*conn, "insert into dept values (1250000.50), (830000), (NULL), (42.05)");
  struct Case {
    const char* select;  // from emp x, or a whole statement
    const char* sent;    // the descriptor's name
    std::int32_t code;
    std::int32_t size;
    const char* value;
  };
  // A console shows a name without what comes up to its first '%' or, when it
  // has none, its first '.': TABLE.COLUMN shows the column, '%' shields the rest.
  const Case cases[] = {
      {"x.name", "emp.name", 30, 10, "Li"},
      {"name as who", "emp.who", 30, 10, "Li"},
      {"\"x.y\"", "emp.x.y", 5, 0, "00000004"},
      {"count(*)", "count(*)", 6, 0, "0000000000000001"},
      {"upper(x.name)", "%upper(x.name)", 30, -1, "LI"},
      {"a % b", "%a % b", 6, 0, "0000000000000001"},
      {"\"pct%\"", "%pct%", 7, (5 << 16) | 1, "12.5"},
      {"a as \"pct%\"", "%pct%", 5, 0, "00000007"},
      {"rating", "emp.rating", 9, 0, "3FB999999999999A"},
      // A REAL SQLite computes: NUMERIC without a scale, the shortest digits
      // that read back as the same double.
      {"1.0/3", "%1.0/3", 7, -1, "0.3333333333333333"},
      {"rating * 3", "rating * 3", 7, -1, "0.30000000000000004"},
      {"avg(a)", "avg(a)", 7, -1, "7"},  // an integer-valued REAL
      {"1.0/10000", "%1.0/10000", 7, -1, "0.0001"},
      {"1e20", "1e20", 7, -1, "100000000000000000000"},
      {"1e300", "1e300", 7, -1, "1e+300"},  // plain digits would not fit a cell's buffer
      {"1e999", "1e999", 7, -1, "Infinity"},
      {"-1e999", "-1e999", 7, -1, "-Infinity"},
      {"select sum(budget) from dept", "sum(budget)", 7, -1, "2080042.55"},
      {"select max(budget) from dept", "max(budget)", 7, -1, "1250000.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    std::string text = c.select;
    if (text.rfind("select ", 0) != 0) text = "select " + text + " from emp x";
    auto r = lite.must(*conn, text);
    ASSERT_TRUE(r);
    ASSERT_EQ(client::row_count(*r), 1);
    EXPECT_EQ(std::string(client::column_name(*r, 0)), c.sent);
    EXPECT_EQ(client::column_type(*r, 0), c.code);
    EXPECT_EQ(client::column_size(*r, 0), c.size);
    EXPECT_EQ(value_of(*r, client::next_row(*r), 0), c.value);
  }
  // Messages name a column as before, without the '%'.
  lite.must(*conn, "create table bad (d date)");
  lite.must(*conn, "insert into bad values ('no date')");
  auto r = client::execute(*conn, "select d as \"d%\" from bad", lite.out);
  ASSERT_TRUE(r && r->message);
  EXPECT_EQ(std::string(r->message), "value 'no date' of column bad.d% is not a valid DATE");
}

// Values stored as another storage class than the declared type's: numbers
// in calendar columns are taken as they are, texts parsed; a timestamp text
// in a DATE column keeps its date part (also before 1970); BOOLEAN texts.
TEST(VnliteTypes, StoredValuesOfAnotherStorageClassInTheirColumnType) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  struct Case {
    const char* declared;
    const char* literal;
    const char* wire;  // hex of the value as sent
  };
  const Case cases[] = {
      {"DATE", "3", "00000003"},
      {"DATE", "'2000-01-01 10:00:00'", "00002ACD"},  // day 10957
      {"DATE", "'1969-12-31 23:00:00'", "FFFFFFFF"},  // day -1, not day 0
      {"TIME", "1000", "000003E8"},
      {"TIMESTAMP", "5", "0000000000000005"},
      {"BOOLEAN", "'true'", "31"},
      {"BOOLEAN", "'T'", "31"},
      {"BOOLEAN", "'no'", "30"},
      {"BOOLEAN", "2", "31"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.declared) + " " + c.literal);
    std::string table = "s" + std::to_string(n++);
    lite.must(*conn, "create table " + table + " (v " + c.declared + ")");
    lite.must(*conn, "insert into " + table + " values (" + c.literal + ")");
    auto r = lite.must(*conn, "select v from " + table);
    ASSERT_TRUE(r);
    ASSERT_EQ(client::row_count(*r), 1);
    client::Row row = client::next_row(*r);
    EXPECT_EQ(wire_hex(*r, row, 0), c.wire);
  }
}

TEST(VnliteTypes, AMalformedStoredTimeOrTimestampNamesItsType) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  for (const char* type : {"TIME", "TIMESTAMP"}) {
    SCOPED_TRACE(type);
    const std::string table = std::string("m_") + type;
    lite.must(*conn, "create table " + table + " (v " + type + ")");
    lite.must(*conn, "insert into " + table + " values ('half past')");
    auto r = client::execute(*conn, "select v from " + table, lite.out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    ASSERT_NE(r->message, nullptr);
    EXPECT_EQ(std::string(r->message),
              "value 'half past' of column " + table + ".v is not a valid " + type);
  }
}

TEST(VnliteTypes, AMalformedStoredDateIsAnErrorNotAWrongValue) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (d date)");
  lite.must(*conn, "insert into t values ('2024-01-05'), ('not a date')");
  auto r = client::execute(*conn, "select d from t", lite.out);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ok, 0);
  EXPECT_EQ(client::row_count(*r), 1);
  ASSERT_NE(r->message, nullptr);
  EXPECT_NE(std::string(r->message).find("not a valid DATE"), std::string::npos);
  lite.must(*conn, "select 1");  // the session goes on
}

TEST(VnliteStatements, CountsAndErrors) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer primary key, b text)");
  auto ins = lite.must(*conn, "insert into t values (1, 'a'), (2, 'b'), (3, 'c');");
  EXPECT_EQ(ins->inserted, 3);
  EXPECT_EQ(ins->reply_kind, client::ReplyKind::insert);
  auto upd = lite.must(*conn, "update t set b = 'z' where a >= 2");
  EXPECT_EQ(upd->updated, 2);
  EXPECT_EQ(upd->reply_kind, client::ReplyKind::update);
  auto del = lite.must(*conn, "delete from t where a = 1");
  EXPECT_EQ(del->deleted, 1);
  EXPECT_EQ(del->reply_kind, client::ReplyKind::remove);
  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bad[] = {
      {"select * from missing", "no such table: missing"},
      {"insert into t values (2, 'dup')", "UNIQUE constraint failed: t.a"},
      {"selec 1", "near \"selec\": syntax error"},
      {"show no_such_thing", "unknown parameter no_such_thing"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = client::execute(*conn, b.text, lite.out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->message_kind, client::MessageKind::error);
    ASSERT_NE(r->message, nullptr);
    EXPECT_EQ(std::string(r->message), b.message);
  }
}

TEST(VnliteStatements, ManyStatementsInOneRequestAreParsedInPlace) {
  // A script piece of thousands of statements: parsing each from a private
  // copy of the rest of the request made a 2 MiB piece cost gigabytes of copying.
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer, b text)");
  std::string text;
  const int statements = 3000;
  for (int i = 1; i <= statements; ++i) text += "insert into t values (" + std::to_string(i) + ", 'x;y');\n";
  sqlite3_int64 now = 0;
  sqlite3_int64 largest = 0;
  sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &now, &largest, 1);
  lite.must(*conn, text);
  sqlite3_status64(SQLITE_STATUS_MALLOC_SIZE, &now, &largest, 0);
  EXPECT_LT(largest, static_cast<sqlite3_int64>(text.size() / 4));
  auto count = lite.must(*conn, "select count(*) from t where b = 'x;y'");
  ASSERT_TRUE(count && client::row_count(*count) == 1);
  std::int64_t rows = 0;
  std::memcpy(&rows, client::cell_data(client::next_row(*count), 0), 8);
  EXPECT_EQ(rows, statements);
}

// The records of a stream load, each its length and bytes.
std::string load_records(std::initializer_list<std::string_view> records) {
  std::string block;
  for (std::string_view r : records) {
    const char length[4] = {0, 0, 0, static_cast<char>(r.size())};
    block.append(length, 4);
    block.append(r);
  }
  return block;
}

TEST(VnliteStreamLoad, ALoadAfterACommentLoadsAsAnyStatementWould) {
  // The session's first word passes over comments; the LOAD statement's
  // reader must too, or the statement is taken for a load and then refused.
  const char* load = "LOAD APPEND TABLE t  FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  "
                     "PARALLEL 1,1 ;";
  const std::string texts[] = {
      std::string("-- nightly load\n") + load,
      std::string("/* x */ ") + load,
      "LOAD /* mode */ APPEND TABLE t -- the table\n FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY "
      "/* bar */ '|' ;",
  };
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (a integer, b text)");
  int loaded = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    client::write_statement_request(*conn, text);
    platform::Status answer = client::read_load_answer(*conn);
    ASSERT_TRUE(answer) << answer.reason();
    client::write_load_start(*conn);
    client::read_load_start_answer(*conn);
    const std::string block = load_records({"1|a|", "2|b|"});
    client::write_load_chunk(*conn, 2, block.data(), block.size());
    client::write_load_end(*conn);
    client::LoadItem item = client::read_load_item(*conn);
    EXPECT_EQ(item.kind, client::LoadItem::Kind::end) << item.text;
    loaded += 2;
  }
  auto count = lite.must(*conn, "select count(*) from t");
  ASSERT_TRUE(count && client::row_count(*count) == 1);
  std::int64_t rows = 0;
  std::memcpy(&rows, client::cell_data(client::next_row(*count), 0), 8);
  EXPECT_EQ(rows, loaded);
}

TEST(VnliteStatements, ShowMaxIdleTimeIsOneIntegerRow) {
  LiveVnlite lite([](server::ServerOptions& o) { o.max_idle_seconds = 77; });
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  auto r = lite.must(*conn, "show max_idle_time");
  ASSERT_EQ(client::row_count(*r), 1);
  EXPECT_EQ(client::column_type(*r, 0), 5);
  std::int32_t v = 0;
  std::memcpy(&v, client::cell_data(client::next_row(*r), 0), 4);
  EXPECT_EQ(v, 77);
}

TEST(VnliteStatements, CatalogueQueriesOfTheConsole) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table Orders (id integer)");
  lite.must(*conn, "create table lines (id integer)");
  auto tables = lite.must(*conn, "select table_name from dba_tables");
  ASSERT_EQ(client::row_count(*tables), 2);
  EXPECT_EQ(text_of(client::next_row(*tables), 0), "Orders");
  auto count = [&](const std::string& text) {
    auto r = lite.must(*conn, text);
    std::int64_t v = -1;
    if (r && client::row_count(*r) == 1) std::memcpy(&v, client::cell_data(client::next_row(*r), 0), 8);
    return v;
  };
  EXPECT_EQ(count("select count(*) from sys_tables where db_id=current_db_id and upper(table_name)=upper('orders') "
                  "and schema_id=current_schemaid"),
            1);
  EXPECT_EQ(count("select count(*) from sys_tables where db_id=current_db_id and upper(table_name)=upper('nope') "
                  "and schema_id=current_schemaid"),
            0);
  EXPECT_EQ(count("select count(*) from sys_tables where db_id=current_db_id and upper(table_name)=upper('LINES') "
                  "and schema_id=(select schema_id from sys_schemas where db_id=current_db_id and "
                  "upper(schema_name)=upper('public'))"),
            1);
  auto empty = lite.must(*conn, "select * from Orders limit 0");
  EXPECT_EQ(client::column_count(*empty), 1);
  EXPECT_EQ(client::row_count(*empty), 0);
  lite.must(*conn, "SELECT * FROM DUAL");
}

TEST(VnliteCursors, FetchesInPiecesOf5000UpToTheEnd) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (n integer)");
  lite.must(*conn,
            "insert into t with recursive c(x) as (select 1 union all select x + 1 from c where x < 12345) "
            "select x from c");
  lite.must(*conn, "declare printf_cur1 cursor for select n from t order by n;");
  lite.must(*conn, "open printf_cur1");
  std::vector<int> pieces;
  std::int32_t expect_next = 1;
  for (int round = 0; round < 5; ++round) {
    auto r = lite.must(*conn, "fetch 5000 from printf_cur1;");
    ASSERT_TRUE(r);
    pieces.push_back(client::row_count(*r));
    while (client::Row row = client::next_row(*r)) {
      std::int32_t v = 0;
      std::memcpy(&v, client::cell_data(row, 0), 4);
      ASSERT_EQ(v, expect_next++);
    }
    if (client::row_count(*r) < 5000) break;
  }
  EXPECT_EQ(pieces, (std::vector<int>{5000, 5000, 2345}));
  auto after_end = lite.must(*conn, "fetch 5000 from printf_cur1;");
  EXPECT_EQ(client::row_count(*after_end), 0);
  lite.must(*conn, "close printf_cur1");
  auto closed = client::execute(*conn, "fetch 5000 from printf_cur1;", lite.out);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->ok, 0);
  // Declaring again after an abandoned export needs no close first.
  lite.must(*conn, "declare printf_cur1 cursor for select n from t");
  lite.must(*conn, "declare printf_cur1 cursor for select n from t where n < 3");
  lite.must(*conn, "open printf_cur1");
  EXPECT_EQ(client::row_count(*lite.must(*conn, "fetch 5000 from printf_cur1")), 2);
}

TEST(VnliteCursors, RowsPerFetchAreLimited) {
  LiveVnlite lite([](server::ServerOptions& o) { o.max_fetch_rows = 100; });
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "declare c cursor for select 1");
  lite.must(*conn, "open c");
  for (const char* text : {"fetch 101 from c", "fetch 0 from c", "fetch x from c"}) {
    SCOPED_TRACE(text);
    auto r = client::execute(*conn, text, lite.out);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->ok, 0);
  }
  EXPECT_EQ(client::row_count(*lite.must(*conn, "fetch 100 from c")), 1);
}

TEST(VnliteParameters, ClobAndBlobParametersBindToPlaceholdersInOrder) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create table t (id integer, c clob, b blob)");
  const std::string text = "line one\nline two";
  const std::string blob("\x00\x01\xFF\x00", 4);
  std::string big(100000, 'q');
  client::StatementParams p = client::params_new("insert into t values (1, ?, ?), (2, ?, null)");
  ASSERT_TRUE(client::params_set(p, 0, text.data(), static_cast<std::int32_t>(text.size()), 1));
  ASSERT_TRUE(client::params_set(p, 1, blob.data(), static_cast<std::int32_t>(blob.size()), 0));
  ASSERT_TRUE(client::params_set(p, 2, big.data(), static_cast<std::int32_t>(big.size()), 1));
  auto ins = client::execute_with_params(*conn, p, lite.out);
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins->ok, 1) << (ins->message ? ins->message : "");
  EXPECT_EQ(ins->inserted, 2);
  auto r = lite.must(*conn, "select c, b, typeof(b) from t order by id");
  ASSERT_EQ(client::row_count(*r), 2);
  client::Row first = client::next_row(*r);
  EXPECT_EQ(text_of(first, 0), text);
  EXPECT_EQ(text_of(first, 1), blob);
  EXPECT_EQ(text_of(first, 2), "blob");
  EXPECT_EQ(text_of(client::next_row(*r), 0), big);

  client::StatementParams missing = client::params_new("insert into t values (3, ?, ?)");
  ASSERT_TRUE(client::params_set(missing, 0, "x", 1, 1));
  auto refused = client::execute_with_params(*conn, missing, lite.out);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ok, 0);
}

TEST(VnliteDatabases, CreateDatabaseAndUse) {
  LiveVnlite lite;
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  lite.must(*conn, "create database sales");
  auto again = client::execute(*conn, "create database SALES", lite.out);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->ok, 0);
  lite.must(*conn, "use Sales");
  lite.must(*conn, "create table only_in_sales (a integer)");
  lite.must(*conn, "use SYSTEM");
  auto absent = client::execute(*conn, "select * from only_in_sales", lite.out);
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->ok, 0);
  auto missing = client::execute(*conn, "use nowhere", lite.out);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->ok, 0);
  EXPECT_EQ(std::string(missing->message), "database nowhere does not exist");
  // A new login goes straight to the new database.
  auto direct = lite.login("bob", "bob-pw", "sales");
  ASSERT_TRUE(direct);
  lite.must(*direct, "select * from only_in_sales");
}

TEST(VnliteAuthorization, OnlyAnAdministratorMayChangeTheSessionUser) {
  LiveVnlite lite;
  auto admin = lite.login("alice", "alice-pw");
  auto plain = lite.login("bob", "bob-pw");
  ASSERT_TRUE(admin && plain);
  lite.must(*admin, "Set session authorization 'bob';");
  auto unknown = client::execute(*admin, "Set session authorization 'carol';", lite.out);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->ok, 0);
  auto refused = client::execute(*plain, "Set session authorization 'alice';", lite.out);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->ok, 0);
  EXPECT_NE(std::string(refused->message).find("permission denied"), std::string::npos);
}

TEST(VnliteTransactions, AutoCommitOffKeepsChangesPrivateUntilCommit) {
  LiveVnlite lite;
  auto setup = lite.login();
  ASSERT_TRUE(setup);
  lite.must(*setup, "create table t (a integer)");
  auto writer = lite.login("alice", "alice-pw", "SYSTEM", false);  // the login's auto_commit = 'off'
  auto reader = lite.login();
  ASSERT_TRUE(writer && reader);
  auto rows = [&] { return client::row_count(*lite.must(*reader, "select a from t")); };
  lite.must(*writer, "insert into t values (1)");
  EXPECT_EQ(rows(), 0);
  lite.must(*writer, "rollback");
  lite.must(*writer, "insert into t values (2)");
  lite.must(*writer, "commit");
  EXPECT_EQ(rows(), 1);
  lite.must(*writer, "commit");  // nothing pending is not an error
  lite.must(*writer, "SET AUTO_COMMIT ON");
  lite.must(*writer, "insert into t values (3)");
  EXPECT_EQ(rows(), 2);
  lite.must(*writer, "SET AUTO_COMMIT OFF");
  lite.must(*writer, "insert into t values (4)");
  EXPECT_EQ(rows(), 2);
  lite.must(*writer, "SET AUTO_COMMIT ON");  // switching on commits what is open
  EXPECT_EQ(rows(), 3);
}

TEST(VnliteSessions, IdleSessionIsDroppedByTheServer) {
  LiveVnlite lite([](server::ServerOptions& o) { o.max_idle_seconds = 1; });
  platform::Socket s = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
  std::string text = "login database = SYSTEM user='bob' password='bob-pw' auto_commit = 'on' version = '202'";
  ASSERT_TRUE(s.send_all(text.data(), text.size()));
  char status = 0;
  ASSERT_TRUE(s.receive_exact(&status, 1));
  ASSERT_EQ(status, 'K');
  std::int64_t start = platform::millis_now();
  char more;
  EXPECT_EQ(s.receive_some(&more, 1), 0);  // returns when the server closes
  std::int64_t waited = platform::millis_now() - start;
  EXPECT_GE(waited, 900);
  EXPECT_LT(waited, 10000);
}

TEST(VnliteSessions, SessionsOverTheLimitAreRefused) {
  LiveVnlite lite([](server::ServerOptions& o) { o.max_sessions = 2; });
  auto a = lite.login();
  auto b = lite.login("bob", "bob-pw");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(lite.login(), nullptr);
  lite.must(*a, "select 1");
}

TEST(VnliteLimits, OversizedOrMalformedRequestsGetAnErrorAndAClose) {
  LiveVnlite lite([](server::ServerOptions& o) {
    o.max_statement_bytes = 1000;
    o.max_value_bytes = 1000;
  });
  auto send_raw = [&](const std::string& bytes) {
    platform::Socket s = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), lite.port());
    std::string text = "login database = SYSTEM user='bob' password='bob-pw' auto_commit = 'on' version = '202'";
    s.send_all(text.data(), text.size());
    char status = 0;
    s.receive_exact(&status, 1);
    s.send_all(bytes.data(), bytes.size());
    std::string reply;
    char chunk[256];
    long n;
    while ((n = s.receive_some(chunk, sizeof chunk)) > 0) reply.append(chunk, static_cast<std::size_t>(n));
    return reply;  // all the server said before it closed
  };
  struct Case {
    const char* what;
    std::string request;
  };
  const Case cases[] = {
      {"unknown request byte", std::string("X", 1)},
      {"negative statement length", std::string("?\xFF\xFF\xFF\xFF", 5)},
      {"statement over the limit", std::string("?\x00\x00\x03\xE9", 5) + std::string(1001, ' ')},
      {"no zero byte", std::string("?\x00\x00\x00\x01" "1" "\x01", 7)},
      {"parameter count", std::string("?\x00\x00\x00\x01" "1" "\x00" "\x00\x00\x00\x65", 11)},
      {"value over the limit",
       std::string("?\x00\x00\x00\x01" "1" "\x00" "\x00\x00\x00\x01" "\x00\x00\x00\x01\x00\x20" "\x00\x00\x03\xE9",
                   21)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string reply = send_raw(c.request);
    ASSERT_GE(reply.size(), 6u);
    EXPECT_EQ(reply[0], 'E');
    EXPECT_EQ(reply.back(), 'K');
  }
  // Through the client: the statement is refused and the connection closed.
  auto conn = lite.login();
  ASSERT_TRUE(conn);
  auto r = client::execute(*conn, "select '" + std::string(2000, 'x') + "'", lite.out);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->ok, 0);
  EXPECT_EQ(client::execute(*conn, "select 1", lite.out), nullptr);
}

}  // namespace
