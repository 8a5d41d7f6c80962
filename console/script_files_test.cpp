#include "console/script_files_scan.h"
#include "console/script_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/peer_console.h"
#include "tests/support/temp_dir.h"

namespace console {
namespace {

using namespace testing_support;

TEST(ScriptPath, DropsQuotesBlanksAndSemicolons) {
  struct Case {
    std::string_view typed, want;
  };
  const Case cases[] = {
      {" a.sql", "a.sql"},
      {"  \"/tmp/my dir/a.sql\";", "/tmp/my dir/a.sql"},
      {" 'x.sql' ;\t", "x.sql"},
      {"\ta.sql", "\ta.sql"},  // a leading TAB is not skipped
      {" ", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(script_path(c.typed), c.want);
  }
}

TEST(MarkerPrefixTable, PrintsTheTablesOfBothMarkers) {
  EXPECT_EQ(marker_prefix_table("EXECBEGIN"), "0 0 1 0 0 1 0 0 0 ");
  EXPECT_EQ(marker_prefix_table("EXECEND"), "0 0 1 0 1 0 0 ");
  EXPECT_EQ(marker_prefix_table("AAB"), "0 1 0 ");
}

TEST(FindMarker, SkipsQuotedTextAndMatchesCase) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"select 1 EXECEND", 9},
      {"select 'EXECEND' EXECEND", 17},
      {"select 'it''s EXECEND' x EXECEND", 25},
      {"select 'EXECEND", std::nullopt},
      {"select execend", std::nullopt},
      {"EXECEN", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FakeTerminal term;
    platform::Out out(term);
    EXPECT_EQ(find_marker(out, c.text, "EXECEND"), c.want);
    EXPECT_EQ(term.output, "0 0 1 0 1 0 0 ");
  }
}

TEST(EndOfLastStatement, CutsAfterTheLastSemicolonOutsideQuotes) {
  struct Case {
    std::string_view text;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"select 1; select 2; sel", 19},
      {"insert into t values('a;b'); insert into t values('c;", 28},
      {"select 'x'';'; tail", 14},
      {"no statement end", std::nullopt},
      {"';'", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(end_of_last_statement(c.text), c.want);
  }
}

class TempDir {
 public:
  TempDir() {
    path_ = testing_support::make_temp_dir("scriptfiles-");
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }
  void file(const std::string& relative) {
    std::filesystem::create_directories(std::filesystem::path(path_ + "/" + relative).parent_path());
    std::ofstream(path_ + "/" + relative) << "x";
  }

 private:
  std::string path_;
};

TEST(ListFiles, WalksTheTreeInNameOrder) {
  TempDir dir;
  dir.file("b.sql");
  dir.file("a.sql");
  dir.file("sub/c.sql");
  dir.file("sub/deeper/d.sql");
  std::filesystem::create_directories(dir.path() + "/empty");
  FakeTerminal term;
  platform::Out out(term);
  std::vector<std::string> files{"kept"};
  list_files(out, dir.path(), files);
  const std::vector<std::string> want{"kept", dir.path() + "/a.sql", dir.path() + "/b.sql",
                                      dir.path() + "/sub/c.sql", dir.path() + "/sub/deeper/d.sql"};
  EXPECT_EQ(files, want);
  EXPECT_EQ(term.output, "");
}

TEST(ListFiles, ReportsPathsOverTheLimitAndGoesOn) {
  TempDir dir;
  // Names are at most 255 bytes, so the long paths go through nested directories.
  std::string nested;
  for (int i = 0; i < 4; ++i) nested += "/" + std::string(200, static_cast<char>('a' + i));
  const std::size_t room = max_script_path - (dir.path() + nested).size() - 1;
  const std::string fits(room, 'f');
  const std::string too_long(room + 1, 'n');
  dir.file(nested.substr(1) + "/" + fits);
  dir.file(nested.substr(1) + "/" + too_long);
  // Windows' file calls (without the \\?\ prefix) reach no path over 260 characters.
  if (!platform::file_exists(dir.path() + nested + "/" + fits)) GTEST_SKIP() << "no paths this long here";
  FakeTerminal term;
  platform::Out out(term);
  std::vector<std::string> files;
  list_files(out, dir.path(), files);
  EXPECT_EQ(files, std::vector<std::string>{dir.path() + nested + "/" + fits});
  EXPECT_EQ(term.output, "the file_path is too long, skipped: " + dir.path() + nested + "/" + too_long + " \r\n");

  term.output.clear();
  list_files(out, dir.path() + "/missing", files);
  EXPECT_EQ(term.output, "Failed to find first file!\n");
}


// --- Whole commands against a scripted server. ---


// Reads `count` statement requests and keeps their texts; answers each with
// "K" when `answer` is set.
testing_support::PeerStep take_statements(std::vector<std::string>& texts, std::size_t count, bool answer = true,
                                          std::string reply = "K") {
  return testing_support::run([&texts, count, answer, reply](PeerIo& io) {
    for (std::size_t n = 0; n < count; ++n) {
      std::string head;
      if (!io.read(5, head)) return false;
      const auto b = [&](int i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])); };
      const std::size_t length = b(1) << 24 | b(2) << 16 | b(3) << 8 | b(4);
      std::string rest;
      if (head[0] != '?' || !io.read(length + 5, rest)) {
        io.fail("not a statement request");
        return false;
      }
      texts.push_back(rest.substr(0, length));
      if (answer && !io.write(reply)) return false;
    }
    return true;
  });
}

// Big texts: report where they first differ instead of printing them whole.
::testing::AssertionResult same_text(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure() << "first difference at byte " << at << " of " << got.size() << " (want "
                                       << want.size() << "): got \"" << visible(got.substr(at, 60)) << "\" want \""
                                       << visible(want.substr(at, 60)) << "\"";
}

// Every reading of the clock says 0: the scripts' timings are all "0 ms".
struct ScriptConsole : testing_support::PeerConsole {
  explicit ScriptConsole(std::uint16_t port) : PeerConsole(port) { clock_step = 0; }
};

std::string statements(int from, int count, std::size_t pad) {
  std::string text;
  for (int i = from; i < from + count; ++i) {
    text += "insert into t values (" + std::to_string(i) + ", '" + std::string(pad + i % 7, 'x') + ";');\n";
  }
  return text;
}

TEST(Execfile, BlocksAcrossManyReadsEachRunOnceInOrder) {
  TempDir dir;
  std::string data;
  std::vector<std::string> want;
  for (int i = 0; i < 40; ++i) {
    want.push_back("\n" + statements(i * 10, 10, 20 + i * 3));
    data += "EXECBEGIN" + want.back() + "EXECEND\n-- between 'blocks'\n";
  }
  ASSERT_GT(data.size(), 4 * script_read_chunk);
  ASSERT_TRUE(platform::write_file(dir.path() + "/blocks.sql", data));
  std::vector<std::string> got;
  {
    FakePeer peer({take_statements(got, want.size())});
    ScriptConsole con(peer.port());
    run_execfile(con.state, " " + dir.path() + "/blocks.sql");
    EXPECT_NE(con.terminal.output.find("\r\nUse time:0 ms.      \r\n"), std::string::npos);
    con.hang_up(peer);
  }
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(same_text(got[i], want[i])) << "block " << i;
}

TEST(Execfile, LargeFileGoesInPiecesCutAfterStatements) {
  TempDir dir;
  const std::string body = statements(0, 30000, 60);
  ASSERT_GT(body.size(), script_piece_size + 4096);
  ASSERT_LT(body.size(), 2 * script_piece_size - 100);
  ASSERT_TRUE(platform::write_file(dir.path() + "/large.sql", "EXECBEGIN\n" + body + "\nEXECEND\n"));
  std::vector<std::string> got;
  FakePeer peer({take_statements(got, 2)});
  ScriptConsole con(peer.port());
  run_execfile(con.state, " " + dir.path() + "/large.sql");
  con.hang_up(peer);
  ASSERT_EQ(got.size(), 2u);
  // Each piece holds whole statements; together they are the file's statements,
  // once (the line end after the cut is skipped with the next piece's start).
  EXPECT_TRUE(same_text(got[0] + "\n" + got[1].substr(2), "\n" + body + "\n"));
  EXPECT_EQ(got[0].back(), ';');
  EXPECT_EQ(got[1].substr(0, 2), "\r\n");
  EXPECT_NE(con.terminal.output.find("正在操作第1块数据\\n"), std::string::npos);
  EXPECT_EQ(con.terminal.output.find("正在操作第2块数据"), std::string::npos);  // the short last piece
}

TEST(Execfile2, APieceWithoutAStatementEndIsNotSent) {
  TempDir dir;
  ASSERT_TRUE(platform::write_file(dir.path() + "/long.sql", "select '" + std::string(script_piece_size, 'x') + "';"));
  std::vector<std::string> got;
  FakePeer peer(testing_support::PeerScript{});
  ScriptConsole con(peer.port());
  run_execfile2(con.state, " " + dir.path() + "/long.sql");
  EXPECT_EQ(visible(con.terminal.output),
            visible("Current file is " + dir.path() + "/long.sql\nfile_size 2097162\n正在操作第1块数据\\n"
                    "Block 1 of " + dir.path() + "/long.sql holds no \";\" outside quotes, the rest of the file is not sent.\r\n"
                    "\r\nUse time:0 ms.      \r\n"));
  con.hang_up(peer);
  EXPECT_TRUE(got.empty());
}

TEST(Execfile2, ALostReplyStopsTheCommand) {
  // A query is simply given up; a change may have been carried out, and the
  // reconnect says so. Neither is sent again, nor anything after it.
  struct Case {
    std::string sql;
    std::string after_reconnect;
  };
  const Case cases[] = {
      {"select 1;", "reconnected...\r\n"},
      {"insert into t values(1);",
       "Warning: the reply was lost; the statement may or may not have been carried out and was not sent "
       "again.\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    TempDir dir;
    dir.file("a.sql");
    dir.file("b.sql");
    ASSERT_TRUE(platform::write_file(dir.path() + "/a.sql", c.sql));
    ASSERT_TRUE(platform::write_file(dir.path() + "/b.sql", "select 2;"));
    std::vector<std::string> got;
    auto peer = FakePeer::sessions({{take_statements(got, 1, false), testing_support::close()},
                                    testing_support::plain_login_steps()});
    ScriptConsole con(peer->port());
    run_execfile2(con.state, " " + dir.path());
    EXPECT_EQ(visible(con.terminal.output),
              visible("Current file is " + dir.path() + "/a.sql\nfile_size " + std::to_string(c.sql.size()) + "\n" +
                      c.sql + "\nNet disconnect,reconnect.\r\n\r\nConnect ok.\r\n" + c.after_reconnect +
                      "Stopped in " + dir.path() +
                      "/a.sql: a statement got no reply; the statements after it were not sent.\r\n"));
    con.hang_up(*peer);
  }
}


TEST(ScriptFiles, AFailedStatementIsShownWithItsPlaceAndStopsOnlyWhenAsked) {
  TempDir dir;
  // The second block starts on line 4: its EXECBEGIN stands alone on line 3.
  const std::string blocks = dir.path() + "/two.sql";
  ASSERT_TRUE(platform::write_file(blocks, "EXECBEGIN insert into x values (1) EXECEND\n\n"
                                           "EXECBEGIN\n  insert into x values (2) EXECEND\n"));
  // Read in many pieces: lines are counted across the reads.
  const std::string long_blocks = dir.path() + "/long.sql";
  std::string filler;
  for (int i = 0; i < 600; ++i) filler += "-- between the blocks\n";
  ASSERT_TRUE(platform::write_file(long_blocks, "EXECBEGIN insert into x values (1) EXECEND\n" + filler +
                                                "EXECBEGIN\n  insert into x values (2) EXECEND\n"));
  const std::string whole = dir.path() + "/whole.sql";
  ASSERT_TRUE(platform::write_file(whole, "insert into x values (1);\ninsert into x values (2);\n"));
  const std::string error = "E" + testing_support::text_field("no table x") + "K";
  const std::string stopped_line = ": a statement failed; the statements after it were not sent.\r\n";
  struct Case {
    bool execfile2;
    bool stop;
    std::vector<std::string> shown;  // the failures, in order
    std::string path = {};           // EXECFILE's file when not `blocks`
  };
  const std::string blocks_error = ": Error: no table x\r\n\r\n";
  const Case cases[] = {
      // Without the stop every statement goes out and each failure is shown
      // with the line its statement starts on.
      {false, false, {blocks + ":1" + blocks_error, blocks + ":4" + blocks_error}},
      {false, true, {blocks + ":1" + blocks_error}},
      {false, false, {long_blocks + ":1" + blocks_error, long_blocks + ":603" + blocks_error}, long_blocks},
      // One request holds the whole file: the failing statement's line is not known.
      {true, false, {whole + blocks_error}},
      {true, true, {whole + blocks_error}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.execfile2 ? "execfile2" : "execfile") + (c.stop ? " stop" : ""));
    std::vector<std::string> got;
    const std::size_t requests = c.execfile2 ? 1 : c.shown.size();
    FakePeer peer({take_statements(got, requests, true, error)});
    ScriptConsole con(peer.port());
    con.state.stop_on_error = c.stop;
    if (c.execfile2) {
      run_execfile2(con.state, " " + whole);
    } else {
      run_execfile(con.state, " " + (c.path.empty() ? blocks : c.path));
    }
    con.hang_up(peer);
    EXPECT_TRUE(con.state.failed);
    EXPECT_EQ(got.size(), requests);
    const std::string& out = con.terminal.output;
    std::size_t at = 0;
    for (const std::string& failure : c.shown) {
      at = out.find(failure, at);
      ASSERT_NE(at, std::string::npos) << visible(out);
      at += failure.size();
    }
    const std::string& path = c.execfile2 ? whole : c.path.empty() ? blocks : c.path;
    // The stop says so; otherwise the file ends as any other, with its time.
    const std::string end = c.stop ? "Stopped in " + path + stopped_line : "\r\nUse time:0 ms.      \r\n";
    EXPECT_EQ(visible(out.substr(at)), visible(end));
  }
}

}  // namespace
}  // namespace console
