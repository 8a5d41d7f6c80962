#include "loader/load_table.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>

#include "client/memory_link.h"
#include "loader/loader_command.h"
#include "platform/files.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/temp_dir.h"

namespace loader {
namespace {

using testing_support::be32;
using testing_support::expect;
using testing_support::FakePeer;
using testing_support::PeerIo;
using testing_support::send;
using testing_support::statement_request;
using testing_support::text_field;
using namespace std::string_literals;

const std::string accepted = "K"s;
const std::string start_word(8, '\0');
const std::string start_answer = "\0\0\0\0\0\0\0\1"s;
const std::string end_marker = "\0\0\0\0"s;

const std::string insert_t =
    "LOAD TABLE t         FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  PARALLEL 1,1 ;";

struct TempDir {
  std::filesystem::path path;
  TempDir() {
    path = testing_support::make_temp_dir("vnloader");
  }
  ~TempDir() { std::filesystem::remove_all(path); }
  std::string file(const std::string& name, const std::string& bytes) const {
    std::string p = (path / name).string();
    platform::write_file(p, bytes);
    return p;
  }
  std::string at(const std::string& name) const { return (path / name).string(); }
};

// Reads record chunks up to the end marker, as a server would, and keeps the
// records. A chunk of count 0 before the end is indistinguishable from the
// end marker, so the client must never send one.
bool drain_chunks(PeerIo& io, const std::function<void(std::string_view)>& on_record, int& chunks) {
  for (;;) {
    std::string head;
    if (!io.read(4, head)) return false;
    std::uint32_t count = (std::uint32_t(std::uint8_t(head[0])) << 24) | (std::uint32_t(std::uint8_t(head[1])) << 16) |
                          (std::uint32_t(std::uint8_t(head[2])) << 8) | std::uint8_t(head[3]);
    if (count == 0) return true;
    ++chunks;
    std::string block_length, block;
    if (!io.read(4, block_length)) return false;
    std::uint32_t n = (std::uint32_t(std::uint8_t(block_length[0])) << 24) |
                      (std::uint32_t(std::uint8_t(block_length[1])) << 16) |
                      (std::uint32_t(std::uint8_t(block_length[2])) << 8) | std::uint8_t(block_length[3]);
    if (!io.read(n, block)) return false;
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (at + 4 > block.size()) {
        io.fail("record runs past its block");
        return false;
      }
      std::uint32_t len = (std::uint32_t(std::uint8_t(block[at])) << 24) |
                          (std::uint32_t(std::uint8_t(block[at + 1])) << 16) |
                          (std::uint32_t(std::uint8_t(block[at + 2])) << 8) | std::uint8_t(block[at + 3]);
      on_record(std::string_view(block).substr(at + 4, len));
      at += 4 + len;
    }
    if (at != block.size()) {
      io.fail("block length is not the sum of its records");
      return false;
    }
  }
}

bool drain_chunks(PeerIo& io, std::vector<std::string>& records, int& chunks) {
  return drain_chunks(
      io, [&](std::string_view r) { records.emplace_back(r); }, chunks);
}

struct LoadRun {
  bool ok = false;
  std::string output;
};

LoadRun run_command(FakePeer& peer, const std::string& line) {
  testing_support::FakeTerminal terminal;
  platform::Out out(terminal);
  auto conn = testing_support::connect_without_login(peer.port());
  LoadRun r;
  r.ok = parse_loader_command(*conn, line, out);
  conn.reset();
  peer.join();
  r.output = terminal.output;
  return r;
}

std::string command(const TempDir& dir, const std::string& data, const std::string& rest) {
  return "TABLDR table=t datafile=" + data + " log=" + dir.at("load.log") + " errlog=" + dir.at("err.log") + " " +
         rest + "\t";
}

std::string without_time(const std::string& output) {
  std::size_t at = output.rfind("Use time:");
  return at == std::string::npos ? output : output.substr(0, at);
}

TEST(LoadStream, TwoLinesGoAsOneChunk) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\nc|d\n");
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                 expect(be32(2) + be32(16) + be32(4) + "a|b|" + be32(4) + "c|d|"), expect(end_marker), send("K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(testing_support::visible(without_time(r.output)),
            testing_support::visible("append_mode:0\r\n\rload total 2 record 0 bad rows.\rload total 2 record 0 bad "
                                     "rows.\r\nLoad table t Sucessed\r\n\r\n"));
  EXPECT_NE(r.output.find("Use time:"), std::string::npos);
  EXPECT_EQ(platform::read_file(dir.at("load.log")), "");
  EXPECT_EQ(platform::read_file(dir.at("err.log")), "");
}

// What records a file turns into, whatever its blocks and separators.
TEST(LoadStream, RowsBecomeRecords) {
  struct Case {
    const char* name;
    std::string file;
    std::string rt;
    std::vector<std::string> records;
  };
  const Case cases[] = {
      {"crlf", "a|b\r\nc|d\r\n", "X'0d0a'", {"a|b|", "c|d|"}},
      {"hex lower case, closing quote optional", "a|b\r\nc|d\r\n", "x'0D0a", {"a|b|", "c|d|"}},
      {"plain text separator", "a|b##c|d##", "##", {"a|b|", "c|d|"}},
      {"last line without separator is loaded", "a|b\nc|d", "X'0a'", {"a|b|", "c|d|"}},
      {"empty rows are skipped, nothing after them lost", "a|b\n\n\nc|d\n\ne|f\n", "X'0a'", {"a|b|", "c|d|", "e|f|"}},
      {"separator starting with the terminator adds none", "a|b|\nc|d|\n", "X'7c0a'", {"a|b", "c|d"}},
      {"lone final hex digit ignored", "a|b\nc|d\n", "X'0a4'", {"a|b|", "c|d|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string data = dir.file("d.txt", c.file);
    std::vector<std::string> records;
    int chunks = 0;
    FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                   testing_support::run([&](PeerIo& io) { return drain_chunks(io, records, chunks); }), send("K")});
    LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=" + c.rt));
    EXPECT_TRUE(peer.ok()) << peer.error();
    EXPECT_TRUE(r.ok) << testing_support::visible(r.output);
    EXPECT_EQ(records, c.records);
  }
}

TEST(LoadStream, EmptyFileSendsOnlyTheEndMarker) {
  TempDir dir;
  std::string data = dir.file("d.txt", "");
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                 expect(end_marker), send("K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(without_time(r.output), "append_mode:0\r\n\rload total 0 record 0 bad rows.\r\nLoad table t Sucessed\r\n\r\n");
}

// A single character typed without quotes is that character, in the
// statement and at the end of every record; an empty one is refused, since its
// terminator would be a zero byte the user never wrote.
TEST(LoadStream, FieldSeparatorAsTyped) {
  struct Case {
    std::string ft;
    std::string quoted;  // in the statement
    std::string record;
  };
  const Case cases[] = {
      {"'|'", "'|'", "a|b|"},
      {"|", "'|'", "a|b|"},
      {",", "','", "a|b,"},
      {"'", "''''", "a|b'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ft);
    TempDir dir;
    std::string data = dir.file("d.txt", "a|b\n");
    const std::string statement =
        "LOAD TABLE t         FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY " + c.quoted +
        "  PARALLEL 1,1 ;";
    FakePeer peer({expect(statement_request(statement)), send(accepted), expect(start_word), send(start_answer),
                   expect(be32(1) + be32(8) + be32(4) + c.record), expect(end_marker), send("K")});
    LoadRun r = run_command(peer, command(dir, data, "rt=X'0a' ft=" + c.ft));
    EXPECT_TRUE(peer.ok()) << peer.error();
    EXPECT_TRUE(r.ok) << testing_support::visible(r.output);
  }
  TempDir dir;
  FakePeer peer(testing_support::PeerScript{});
  LoadRun r = run_command(peer, command(dir, dir.file("d.txt", "a|b\n"), "rt=X'0a' ft="));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(without_time(r.output), "Field separator is empty\r\n\r\n\r\nLoad table t failed\r\n\r\n");
}

TEST(LoadStatement, ModesAndClauses) {
  struct Case {
    std::int32_t mode;
    bool reindex;
    std::int32_t imp_mode, parse_para, ins_para;
    const char* text;
  };
  const Case cases[] = {
      {1, false, 0, 1, 1,
       "LOAD APPEND TABLE t  FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  PARALLEL 1,1 ;"},
      {2, false, 0, 1, 1,
       "LOAD REPLACE TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  PARALLEL 1,1 ;"},
      {5, false, 0, 1, 1,
       "LOAD REPLACE TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  PARALLEL 1,1 ;"},
      {0, true, 3, 4, 2,
       "LOAD TABLE t         FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' WITH REINDEX USE MODE "
       "3  PARALLEL 2,4 ;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadParams p;
    p.table = "t";
    p.field_separator = "'|'";
    p.mode = c.mode;
    p.reindex = c.reindex;
    p.imp_mode = c.imp_mode;
    p.parse_para = c.parse_para;
    p.ins_para = c.ins_para;
    EXPECT_EQ(build_load_statement(p), c.text);
  }
}

TEST(LoadStream, AppendWithImpModeGoesOnTheWire) {
  TempDir dir;
  std::string data = dir.file("d.txt", "");
  const std::string text =
      "LOAD APPEND TABLE t  FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' USE MODE 3  PARALLEL "
      "1,1 ;";
  FakePeer peer({expect(statement_request(text)), send("\x01"), expect(start_word), send(start_answer), expect(end_marker),
                 send("K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a' mode=append imp_mode=3"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.output.substr(0, 15), "append_mode:1\r\n");
}

TEST(LoadStream, RejectedStatementIsShownAndLogged) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\n");
  FakePeer peer({expect(statement_request(insert_t)), send("E" + text_field("table T not found") + "K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();  // and no start word after the rejection
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(without_time(r.output), "append_mode:0\r\ntable T not found\r\n\r\n\r\nLoad table t failed\r\n\r\n");
  EXPECT_EQ(platform::read_file(dir.at("err.log")), "table T not found");
}

TEST(LoadStream, ErrorItemStopsTheStreamButCompletesTheLoad) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\nc|d\n");
  std::vector<std::string> records;
  int chunks = 0;
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word),
                 send(start_answer + "W" + text_field("record 1: too few fields") + "Z" + "E" + text_field("disk full")),
                 testing_support::run([&](PeerIo& io) { return drain_chunks(io, records, chunks); }), send("K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_TRUE(r.ok);
  const std::string out = without_time(r.output);
  const std::string tail = "\xB5\xBC\xC8\xEB\xB4\xED\xCE\xF3:disk full\r\n\rload total " +
                           std::to_string(records.size()) + " record 1 bad rows.\r\nLoad table t Sucessed\r\n\r\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(testing_support::visible(out.substr(out.size() - tail.size())), testing_support::visible(tail));
  EXPECT_EQ(platform::read_file(dir.at("err.log")), "W\trecord 1: too few fields" "E\tdisk full");
}

TEST(LoadStream, ReplyStreamLostIsAFailure) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\n");
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                 testing_support::close()});
  testing_support::FakeTerminal terminal;
  platform::Out out(terminal);
  auto conn = testing_support::connect_without_login(peer.port());
  EXPECT_FALSE(parse_loader_command(*conn, command(dir, data, "ft='|' rt=X'0a'"), out));
  EXPECT_NE(terminal.output.find("\r\nLoad table t failed\r\n\r\n"), std::string::npos)
      << testing_support::visible(terminal.output);
  // The connection is out of step and given up: the next request fails at once.
  EXPECT_FALSE(conn->link->valid());
  conn.reset();
  peer.join();
}

// The whole file and the end marker went out; the server's closing answer
// did not come back. The server may have committed the load, so the console
// must not let "failed" stand for "nothing was loaded".
TEST(LoadStream, AnswerLostAfterTheEndMarkerLeavesTheOutcomeOpen) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\nc|d\n");
  std::vector<std::string> records;
  int chunks = 0;
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                 testing_support::run([&](PeerIo& io) { return drain_chunks(io, records, chunks); }),
                 testing_support::close()});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(records.size(), 2u);
  EXPECT_EQ(without_time(r.output),
            "append_mode:0\r\n\rload total 2 record 0 bad rows.\rload total 2 record 0 bad rows.\r\n"
            "Connection lost before the server confirmed the load: the records sent may have been loaded.\r\n"
            "\r\nLoad table t failed\r\n\r\n");
}

// Data that cannot be sent whole stops the load with the record named; the
// rows before it still went out, so the server's state matches the message.
TEST(LoadStream, DataThatCannotBeSentStopsTheLoad) {
  struct Case {
    const char* name;
    std::string file;
    std::vector<std::string> records;
    std::string message;
  };
  const Case cases[] = {
      {"zero byte", "a|b\nc\0d\ne|f\n"s, {"a|b|"}, "\r\nData file record 2 contains a zero byte\r\n"},
      {"zero byte in the last line", "a|b\nc\0"s, {"a|b|"}, "\r\nData file record 2 contains a zero byte\r\n"},
      {"row over 8 MiB", "a|b\n" + std::string(9 << 20, 'x') + "\n", {"a|b|"},
       "\r\nData file record 2 is longer than 8388607 bytes\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string data = dir.file("d.txt", c.file);
    std::vector<std::string> records;
    int chunks = 0;
    FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                   testing_support::run([&](PeerIo& io) { return drain_chunks(io, records, chunks); }), send("K")});
    LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
    EXPECT_TRUE(peer.ok()) << peer.error();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(records, c.records);
    EXPECT_NE(r.output.find("\rload total 1 record 0 bad rows." + c.message +
                            "\rload total 1 record 0 bad rows.\r\nLoad table t failed\r\n\r\n"),
              std::string::npos)
        << testing_support::visible(r.output);
  }
}

// Many short rows across several blocks: rows cut at block ends are carried
// over, and a block whose records outgrow the record area goes as more chunks.
TEST(LoadStream, LargeFileLosesNoRow) {
  TempDir dir;
  std::string file;
  const int rows = 4'500'000;  // 2 bytes each: 9 MB, more than one block
  file.reserve(rows * 2 + 16);
  for (int i = 0; i < rows; ++i) file += (i % 2 == 0) ? "x\n" : "y\n";
  file += "last|row";
  std::string data = dir.file("d.txt", file);
  file.clear();
  // Checked as they arrive: millions of records need not be kept.
  std::size_t count = 0;
  std::string wrong, last;
  int chunks = 0;
  auto check = [&](std::string_view record) {
    if (count < static_cast<std::size_t>(rows) && wrong.empty() && record != ((count % 2 == 0) ? "x|" : "y|")) {
      wrong = "record " + std::to_string(count) + " is " + std::string(record);
    }
    last.assign(record);
    ++count;
  };
  FakePeer peer({expect(statement_request(insert_t)), send(accepted), expect(start_word), send(start_answer),
                 testing_support::run([&](PeerIo& io) { return drain_chunks(io, check, chunks); }), send("K")});
  LoadRun r = run_command(peer, command(dir, data, "ft='|' rt=X'0a'"));
  EXPECT_TRUE(peer.ok()) << peer.error();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(count, static_cast<std::size_t>(rows + 1));
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(last, "last|row|");
  EXPECT_GE(chunks, 3);
}

// Parameters refused before anything is opened or sent.
TEST(LoadRefusals, NothingIsSent) {
  struct Case {
    std::string rt;
    std::string statement_padding;
    int tls;
    std::string message;
  };
  const Case cases[] = {
      {"X'0g'", "", 0, "Row separator error\r\n\r\n"},
      {"X''", "", 0, "Row separator is empty\r\n\r\n"},
      {"X'000a'", "", 0, "Row separator is empty\r\n\r\n"},
      {"12345678", "", 0, "Row separator longer than 7 bytes\r\n\r\n"},
      {"X'0a'", std::string(1000, 'x'), 0, "Load statement longer than 1023 characters\r\n\r\n"},
      {"X'0a'", "", 1, "Load over a TLS or NTLS connection is not supported\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempDir dir;
    auto link = std::make_unique<client::MemoryLink>("");
    client::MemoryLink* wire = link.get();
    auto conn = client::connection_over(std::move(link));
    conn->transport = c.tls != 0 ? client::TransportMode::tls : client::TransportMode::plain;
    testing_support::FakeTerminal terminal;
    platform::Out out(terminal);
    LoadParams p;
    p.table = "t" + c.statement_padding;
    p.data_file = dir.file("d.txt", "a|b\n");
    p.field_separator = "'|'";
    p.row_separator = c.rt;
    p.log_path = dir.at("load.log");
    p.error_log_path = dir.at("err.log");
    EXPECT_FALSE(load_table(*conn, p, out));
    EXPECT_EQ(terminal.output, c.message);
    EXPECT_EQ(wire->written(), "");
    EXPECT_FALSE(platform::file_exists(dir.at("load.log")));
  }
}

TEST(LoadRefusals, FilesAreOpenedInOrder) {
  TempDir dir;
  std::string data = dir.file("d.txt", "a|b\n");
  struct Case {
    std::string data, log, errlog, message;
  };
  const Case cases[] = {
      {dir.at("none.txt"), dir.at("l"), dir.at("e"), "Open data file " + dir.at("none.txt") + " failed\r\n\r\n"},
      {dir.path.string(), dir.at("l"), dir.at("e"), "Open data file " + dir.path.string() + " failed\r\n\r\n"},
      {data, dir.at("no/l"), dir.at("e"), "Open log file " + dir.at("no/l") + " failed\r\n\r\n"},
      {data, dir.at("l"), dir.at("no/e"), "Open error log file " + dir.at("no/e") + " failed\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto link = std::make_unique<client::MemoryLink>("");
    client::MemoryLink* wire = link.get();
    auto conn = client::connection_over(std::move(link));
    testing_support::FakeTerminal terminal;
    platform::Out out(terminal);
    LoadParams p;
    p.table = "t";
    p.data_file = c.data;
    p.field_separator = "'|'";
    p.row_separator = "X'0a'";
    p.log_path = c.log;
    p.error_log_path = c.errlog;
    EXPECT_FALSE(load_table(*conn, p, out));
    EXPECT_EQ(terminal.output, c.message);
    EXPECT_EQ(wire->written(), "");
  }
}

// A link whose reads block until it is interrupted (a server that never
// answers) and whose writes fail once the start word is through.
class StalledLink final : public platform::BytePipe {
 public:
  explicit StalledLink(std::string answers) : answers_(std::move(answers)) {}
  long write_some(const void*, std::size_t n) override {
    if (++writes_ > 2) return -1;  // the statement and the start word, then nothing
    return static_cast<long>(n);
  }
  long read_some(void* buffer, std::size_t n) override {
    if (pos_ < answers_.size()) {
      std::size_t take = std::min(n, answers_.size() - pos_);
      std::memcpy(buffer, answers_.data() + pos_, take);
      pos_ += take;
      return static_cast<long>(take);
    }
    std::unique_lock lock(mutex_);
    woken_.wait(lock, [&] { return interrupted_; });
    return 0;
  }
  void close() override { interrupt(); }
  bool valid() const override { return true; }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    woken_.notify_all();
  }

 private:
  std::string answers_;
  std::size_t pos_ = 0;
  int writes_ = 0;
  std::mutex mutex_;
  std::condition_variable woken_;
  bool interrupted_ = false;
};

TEST(LoadStream, WriteFailureStopsTheReplyThreadBeforeReturning) {
  TempDir dir;
  auto conn = client::connection_over(std::make_unique<StalledLink>(accepted + start_answer));
  testing_support::FakeTerminal terminal;
  platform::Out out(terminal);
  LoadParams p;
  p.table = "t";
  p.data_file = dir.file("d.txt", std::string(100000, 'x') + "\n");
  p.field_separator = "'|'";
  p.row_separator = "X'0a'";
  p.log_path = dir.at("load.log");
  p.error_log_path = dir.at("err.log");
  // Returns only if the blocked reply thread was woken and joined.
  EXPECT_FALSE(load_table(*conn, p, out));
  EXPECT_EQ(terminal.output, "append_mode:0\r\n");
}

}  // namespace
}  // namespace loader
