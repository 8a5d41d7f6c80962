// The export and parameter paths against a scripted server: the exact
// requests, what reaches the file, and a connection lost part-way.
#include "session/redirections.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "client/type_codes.h"
#include "platform/files.h"
#include "platform/output_file.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/peer_console.h"
#include "tests/support/temp_dir.h"

namespace session {
namespace {

using namespace std::string_literals;
using namespace testing_support;

// One INTEGER column "T.N" holding from, from + 1, ... (count rows).
std::string int_rows(std::int32_t from, std::int32_t count) {
  std::string reply = "A"s + be32(1) + text_field("T.N") + be32(client::tc_integer) + be32(0) + be32(0);
  for (std::int32_t v = from; v < from + count; ++v) reply += "R"s + be32(4) + be32(v);
  return reply + "K";
}

std::string int_lines(std::int32_t from, std::int32_t count) {
  std::string lines;
  for (std::int32_t v = from; v < from + count; ++v) lines += std::to_string(v) + "|\r\n";
  return lines;
}

const std::string fetch = statement_request("fetch 5000 from printf_cur1;");

struct Console : testing_support::PeerConsole {
  explicit Console(std::uint16_t port) : PeerConsole(port) {
    dir = testing_support::make_temp_dir("redirect_test_");
  }
  ~Console() {
    for (const char* name : {"/out.txt", "/a.txt", "/b.bin"}) ::unlink((dir + name).c_str());
    ::rmdir(dir.c_str());
  }
  std::string file(const char* name) const { return platform::read_file(dir + "/" + name).value_or("<none>"); }

  std::string dir;
};

TEST(ExportThroughCursor, FetchesUntilAFetchIsShortOrEmpty) {
  struct Case {
    std::int32_t rows;
    std::vector<std::int32_t> fetches;  // rows per fetch reply
  };
  const Case cases[] = {{0, {0}}, {3, {3}}, {5000, {5000, 0}}, {7000, {5000, 2000}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    testing_support::PeerScript script = {expect(statement_request("declare printf_cur1 cursor for select n from t ")),
                                          send("K"), expect(statement_request("open printf_cur1")), send("K")};
    std::int32_t from = 1;
    for (std::int32_t n : c.fetches) {
      script.push_back(expect(fetch));
      script.push_back(send(int_rows(from, n)));
      from += n;
    }
    script.push_back(expect(statement_request("close printf_cur1")));
    script.push_back(send("K"));
    FakePeer peer(script);
    Console con(peer.port());
    con.state.settings.sput_head = true;
    export_through_cursor(con.state, "select n from t ", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("\r\nTotal:" + std::to_string(c.rows) + " record"));
    EXPECT_EQ(con.file("out.txt"), "N|\r\n" + int_lines(1, c.rows));
    con.hang_up(peer);
  }
}

TEST(ExportThroughCursor, AMessageEndsTheExport) {
  // On declare: nothing is fetched and the file stays empty.
  {
    FakePeer peer({expect(statement_request("declare printf_cur1 cursor for select x")), send("E"s + text_field("no table x") + "K")});
    Console con(peer.port());
    export_through_cursor(con.state, "select x", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("no table x"));
    EXPECT_EQ(con.file("out.txt"), "");
    con.hang_up(peer);
  }
  // On a fetch: the rows so far stay, the total is printed, the cursor closed.
  {
    FakePeer peer({expect(statement_request("declare printf_cur1 cursor for q")), send("K"), expect(statement_request("open printf_cur1")),
                   send("K"), expect(fetch), send(int_rows(1, 5000)), expect(fetch),
                   send("E"s + text_field("fetch failed") + "K"), expect(statement_request("close printf_cur1")), send("K")});
    Console con(peer.port());
    export_through_cursor(con.state, "q", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output), visible("fetch failed\r\nTotal:5000 record"));
    EXPECT_EQ(con.file("out.txt"), int_lines(1, 5000));
    con.hang_up(peer);
  }
}

TEST(ExportThroughCursor, ALostConnectionIsNeverReportedAsComplete) {
  const std::string five_thousand = int_rows(1, 5000);
  struct Case {
    const char* name;
    testing_support::PeerScript fetches;  // before the connection goes
    std::int32_t kept;                    // rows that reach the file
  };
  const Case cases[] = {
      {"lost between fetches", {expect(fetch), send(five_thousand), expect(fetch)}, 5000},
      // The rows that did arrive are kept, but a short fetch is not taken for the end.
      {"lost inside a row stream", {expect(fetch), send(five_thousand.substr(0, five_thousand.size() - 9 * 4000))},
       1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::PeerScript first = {expect(statement_request("declare printf_cur1 cursor for q")), send("K"),
                                         expect(statement_request("open printf_cur1")), send("K")};
    first.insert(first.end(), c.fetches.begin(), c.fetches.end());
    first.push_back(testing_support::close());
    auto peer = FakePeer::sessions({first, testing_support::plain_login_steps()});
    Console con(peer->port());
    export_through_cursor(con.state, "q", con.dir + "/out.txt");
    EXPECT_EQ(visible(con.terminal.output),
              visible("\r\nExport incomplete: " + std::to_string(c.kept) + " records written to " + con.dir +
                      "/out.txt before the connection was lost.\r\n"
                      "Net disconnect,reconnect.\r\n\r\nConnect ok.\r\nreconnected...\r\n"));
    EXPECT_EQ(con.file("out.txt"), int_lines(1, c.kept));
    EXPECT_FALSE(con.state.recovery.rerun_pending);  // the fetch means nothing on a new session
    EXPECT_TRUE(con.state.conn);
    con.hang_up(*peer);
  }
}

// The system's file, which takes `room` bytes and refuses the rest (a full
// disk); with `refuse_open` it cannot be opened at all, with `refuse_close`
// what is still buffered is refused when it is closed.
struct FullDisk {
  std::size_t room = 0;
  bool refuse_open = false;
  bool refuse_close = false;

  platform::OutputOpener opener() {
    return [this](const std::string& path, platform::OutputMode mode) -> std::unique_ptr<platform::OutputFile> {
      if (refuse_open) return nullptr;
      return std::make_unique<File>(*this, platform::open_system_output(path, mode));
    };
  }

  struct File : platform::OutputFile {
    File(FullDisk& disk, std::unique_ptr<platform::OutputFile> real) : disk(disk), real(std::move(real)) {}
    bool write(std::string_view bytes) override {
      const std::size_t taken = std::min(bytes.size(), disk.room);
      disk.room -= taken;
      return real->write(bytes.substr(0, taken)) && taken == bytes.size();
    }
    bool seek(std::int64_t offset) override { return real->seek(offset); }
    bool close() override { return real->close() && !disk.refuse_close; }
    FullDisk& disk;
    std::unique_ptr<platform::OutputFile> real;
  };
};

TEST(ExportThroughCursor, AFileThatCannotBeWrittenIsReportedAsAFailure) {
  const std::string path_tail = "/out.txt";
  struct Case {
    const char* name;
    FullDisk disk;
    testing_support::PeerScript fetches;  // after declare and open
    std::string shown;                    // PATH stands for the file's path
    std::string kept;                     // what the file holds afterwards
  };
  const std::string all = int_lines(1, 5000) + int_lines(5001, 2000);
  const Case cases[] = {
      {"full after 100 bytes of the first fetch",
       {100, false, false},
       {expect(fetch), send(int_rows(1, 5000)), expect(fetch), send(int_rows(5001, 2000))},
       "\r\nExport incomplete: writing PATH failed after 5000 records.\r\n",
       all.substr(0, 100)},
      {"full in the second fetch",
       {int_lines(1, 5000).size() + 7, false, false},
       {expect(fetch), send(int_rows(1, 5000)), expect(fetch), send(int_rows(5001, 2000))},
       "\r\nExport incomplete: writing PATH failed after 7000 records.\r\n",
       all.substr(0, int_lines(1, 5000).size() + 7)},
      {"refused when closed",
       {all.size(), false, true},
       {expect(fetch), send(int_rows(1, 5000)), expect(fetch), send(int_rows(5001, 2000))},
       "\r\nExport incomplete: writing PATH failed after 7000 records.\r\n",
       all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::PeerScript script = {expect(statement_request("declare printf_cur1 cursor for q")), send("K"),
                                          expect(statement_request("open printf_cur1")), send("K")};
    script.insert(script.end(), c.fetches.begin(), c.fetches.end());
    script.push_back(expect(statement_request("close printf_cur1")));
    script.push_back(send("K"));
    FakePeer peer(script);
    Console con(peer.port());
    FullDisk disk = c.disk;
    platform::ScopedOutputOpener full(disk.opener());
    export_through_cursor(con.state, "q", con.dir + path_tail);
    std::string shown = c.shown;
    shown.replace(shown.find("PATH"), 4, con.dir + path_tail);
    EXPECT_EQ(visible(con.terminal.output), visible(shown));
    EXPECT_TRUE(con.state.failed);
    EXPECT_EQ(con.file("out.txt"), c.kept);
    con.hang_up(peer);
  }
}

TEST(ExportThroughCursor, AFileThatCannotBeOpenedAsksNothingOfTheServer) {
  FakePeer peer({});
  Console con(peer.port());
  FullDisk disk{0, true, false};
  platform::ScopedOutputOpener refused(disk.opener());
  export_through_cursor(con.state, "q", con.dir + "/out.txt");
  // The literal backslash and r are the console's own text.
  EXPECT_EQ(con.terminal.output, "ERROR:文件操作异常或指定盘符无操作权限！\\r\n");
  EXPECT_TRUE(con.state.failed);
  con.hang_up(peer);
}

TEST(DumpFirstColumn, AWriteThatFailsIsReported) {
  const std::string rows = "A"s + be32(1) + text_field("T.B") + be32(client::tc_char) + be32(0) + be32(0) + "R"s +
                           be32(5) + "hello" + "R"s + be32(5) + "world" + "K";
  struct Case {
    const char* name;
    FullDisk disk;
    std::string shown;  // after the time; PATH stands for the file's path
    std::string kept;
  };
  const Case cases[] = {
      {"written", {100, false, false}, "\r\nTotal 2 records.\r\n\r\n", "helloworld"},
      {"full after 7 bytes", {7, false, false}, "Write file PATH failed.\r\n", "hellowo"},
      {"refused when closed", {100, false, true}, "Write file PATH failed.\r\n", "helloworld"},
      {"cannot be opened", {0, true, false}, "Open file PATH failed.\r\n", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePeer peer({expect(statement_request("select b from t")), send(rows)});
    Console con(peer.port());
    FullDisk disk = c.disk;
    platform::ScopedOutputOpener full(disk.opener());
    dump_first_column(con.state, "select b from t", con.dir + "/b.bin", DumpMode::raw);
    std::string shown = "Use time:4 ms.      \r\n" + c.shown;
    if (shown.find("PATH") != std::string::npos) shown.replace(shown.find("PATH"), 4, con.dir + "/b.bin");
    EXPECT_EQ(visible(con.terminal.output), visible(shown));
    EXPECT_EQ(con.state.failed, c.shown.find("failed") != std::string::npos);
    EXPECT_EQ(con.file("b.bin"), c.kept);
    con.hang_up(peer);
  }
}

TEST(RunWithFileParameters, BindsTextThenRawInOrder) {
  const std::string text = "insert into t values(?,?)";
  std::string wire = "?"s + be32(static_cast<std::int32_t>(text.size())) + text + "\0"s;
  wire += be32(2) + "\0\0\0\x01\0\x20"s + be32(3) + "a\nb" + "\0\0\0\x01\0\x22"s + be32(3) + "\0\xff\r"s;
  FakePeer peer({expect(wire), send("E"s + text_field("refused") + "K")});
  Console con(peer.port());
  ASSERT_TRUE(platform::write_file(con.dir + "/a.txt", "a\nb"));
  ASSERT_TRUE(platform::write_file(con.dir + "/b.bin", "\0\xff\r"s));
  run_with_file_parameters(con.state, text, " <% " + con.dir + "/a.txt <# " + con.dir + "/b.bin");
  EXPECT_EQ(visible(con.terminal.output), visible("Use time:4 ms.     \r\nError:refused\r\n"));
  con.hang_up(peer);
}

}  // namespace
}  // namespace session
