#include "session/execution.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/byte_layer.h"
#include "client/memory_link.h"
#include "client/type_codes.h"
#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/peer_console.h"

namespace session {
namespace {

using namespace std::string_literals;
using namespace testing_support;

// One INTEGER column holding v.
std::string int_reply(std::int32_t v) {
  return "A"s + be32(1) + text_field("V") + be32(client::tc_integer) + be32(0) + be32(0) + "R" + be32(4) + be32(v) +
         "K";
}

const std::string inserted = "I"s + be32(0) + "K";

// A console on a connection to the peer (no login on the first session);
// reconnects log in again as SYSDBA, as the peer's later sessions expect.
struct Console : testing_support::PeerConsole {
  explicit Console(std::uint16_t port) : PeerConsole(port) { state.settings.b_pause = false; }
  void type(std::string text, std::string first_word) {
    state.buffer.text = std::move(text);
    state.buffer.length = 0;
    state.buffer.first_word = std::move(first_word);
    run_statement(state);
  }
};

TEST(RunStatement, SendsTheTextWithOneSemicolon) {
  FakePeer peer({expect(statement_request("select 1 from dual;")), send("K"), expect(statement_request("a\r;\t;")), send("K")});
  Console c(peer.port());
  c.type("select 1 from dual ; ;\n\n", "select");
  c.type("a\r;\t; ;", "a");
  EXPECT_EQ(visible(c.terminal.output),
            visible("\r\nExecute successful.Use time:4 ms.     \r\n\r\nExecute successful.Use time:4 ms.     \r\n"));
  EXPECT_EQ(c.state.recovery.last_statement, "a\r;\t;");
  c.hang_up(peer);
}

TEST(ExecuteStatement, KeepsUncommittedChangesForReplay) {
  struct Step {
    const char* text;
    std::string reply;
    bool auto_commit;
    std::vector<std::string> list_after;
  };
  // Leading blanks and comments do not hide a change or a transaction end; a
  // ROLLBACK forgets the changes it undid, and one back to a savepoint leaves
  // the console unable to say which remain, so none is replayed.
  const std::vector<Step> steps = {
      {"insert into t values(1)", inserted, false, {"insert into t values(1)"}},
      {"select * from t", int_reply(1), false, {"insert into t values(1)"}},
      {"INSERT into t values(2)", "E"s + text_field("bad") + "K", false, {"insert into t values(1)"}},
      {"Update t set a=2", "W"s + text_field("careful") + "U" + be32(1) + "K", false,
       {"insert into t values(1)", "Update t set a=2"}},
      {" delete from t", "D"s + be32(1) + "K", false, {"insert into t values(1)", "Update t set a=2", " delete from t"}},
      {"rollback", "K", false, {}},
      {"-- again\ninsert into t values(4)", inserted, false, {"-- again\ninsert into t values(4)"}},
      {"rollback to savepoint s", "K", false, {}},
      {"delete from t", "D"s + be32(1) + "K", false, {"delete from t"}},
      {"\n commit", "K", false, {}},
      {"delete from t", "D"s + be32(1) + "K", false, {"delete from t"}},
      {"DROP table x", "K", false, {}},
      {"insert into t values(3)", inserted, true, {}},
  };
  testing_support::PeerScript script;
  for (const Step& s : steps) {
    script.push_back(expect(statement_request(s.text)));
    script.push_back(send(s.reply));
  }
  FakePeer peer(script);
  Console c(peer.port());
  for (const Step& s : steps) {
    SCOPED_TRACE(s.text);
    c.state.settings.auto_commit = s.auto_commit;
    std::unique_ptr<client::ResultSet> r = execute_statement(c.state, s.text);
    ASSERT_TRUE(r);
    r.reset();
    EXPECT_EQ(c.state.recovery.replay_list, s.list_after);
    EXPECT_EQ(c.state.recovery.last_statement, s.text);
  }
  // Only the savepoint's changes were set aside, and the COMMIT forgot them.
  EXPECT_TRUE(c.state.recovery.unreplayable_changes.empty());
  c.hang_up(peer);
}

TEST(ExecuteStatement, IdleConnectionIsReplacedAndChangesReplayedFirst) {
  // The new session keeps AUTO_COMMIT off, so the replayed change stays uncommitted.
  testing_support::PeerScript second = {expect("login database = SYSTEM user='SYSDBA' password='secret' char_set = 'GBK'"
                              " auto_commit = 'off' version = '202'"),
                       send("K")};
  second.push_back(expect(statement_request("insert into t values(1)")));
  second.push_back(send(inserted));
  second.push_back(expect(statement_request("select * from t;")));
  second.push_back(send(int_reply(1)));
  auto peer = FakePeer::sessions({{expect(statement_request("show max_idle_time")), send(int_reply(30)),
                                   expect(statement_request("insert into t values(1)")), send(inserted)},
                                  second});
  Console c(peer->port());
  c.state.settings.auto_commit = false;
  read_idle_limit(c.state);
  EXPECT_EQ(c.state.recovery.max_idle_time, 30);
  EXPECT_EQ(c.state.recovery.last_activity, 1000);
  auto r = execute_statement(c.state, "insert into t values(1)");
  ASSERT_TRUE(r);
  r.reset();
  c.now += 30;
  c.state.settings.show_use_time = false;
  c.state.settings.heading = false;
  c.type("select * from t", "select");
  EXPECT_EQ(visible(c.terminal.output), visible("Connect ok.\r\n1 |\r\n\r\nTotal 1 records.\r\n"));
  EXPECT_EQ(c.state.recovery.replay_list.size(), 1u);
  c.hang_up(*peer);
}

TEST(ReadIdleLimit, UnusableAnswersLeaveIdleReconnectsOff) {
  const std::string no_row = "A"s + be32(1) + text_field("V") + be32(client::tc_integer) + be32(0) + be32(0) + "K";
  for (const std::string& reply : {"E"s + text_field("unknown") + "K", no_row, "K"s, int_reply(-5)}) {
    FakePeer peer({expect(statement_request("show max_idle_time")), send(reply)});
    Console c(peer.port());
    c.state.recovery.max_idle_time = 99;
    read_idle_limit(c.state);
    EXPECT_EQ(c.state.recovery.max_idle_time, 0);
    EXPECT_EQ(c.terminal.output, "");
    // No reconnect however long the console waits.
    c.now += 1000000;
    c.hang_up(peer);
  }
}

std::string login_line(bool auto_commit) {
  return "login database = SYSTEM user='SYSDBA' password='secret' char_set = 'GBK' auto_commit = '"s +
         (auto_commit ? "on" : "off") + "' version = '202'";
}

const std::string in_doubt =
    "Warning: the reply was lost; the statement may or may not have been carried out and was not sent again.\r\n";
const std::string in_doubt_end =
    "Warning: the reply was lost; the statement may or may not have been carried out and was not sent again, so "
    "the uncommitted changes before it are either committed or gone and were not replayed.\r\n";
const std::string lost_then_connected = "Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n";

TEST(RecoverConnection, LostReplyDecidesWhatIsReplayedAndSentAgain) {
  // An uncommitted INSERT, then a statement whose reply is lost. Only a
  // statement that changes nothing when run twice goes out again (with its
  // first timing); a change stays in doubt. A transaction end in doubt takes
  // the uncommitted changes with it (committed or gone), and a ROLLBACK drops
  // them either way.
  const std::string executed = "\r\nExecute successful.Use time:4 ms.     \r\n";
  struct Case {
    const char* typed;
    bool auto_commit;
    bool replayed;    // the INSERT goes out again on the new session
    bool sent_again;  // and then the lost statement
    std::string after_reconnect;
    std::vector<std::string> list_after;
  };
  const std::string insert = "insert into t values(1);";
  const Case cases[] = {
      {"select a from t", false, true, true, executed, {insert}},
      {"SHOW tables", false, true, true, executed, {insert}},
      {"update t set a=2", false, true, false, in_doubt, {insert}},
      {"select a into u from t", false, true, false, in_doubt, {insert}},
      {"commit", false, false, false, in_doubt_end, {}},
      {"create table u(a int)", false, false, false, in_doubt_end, {}},
      {"rollback", false, false, true, executed, {}},
      {"rollback to savepoint s",
       false,
       false,
       false,
       "Warning: uncommitted work lost with the connection is not replayed: " + insert + "\r\n" + in_doubt,
       {}},
      {"insert into t values(2)", true, false, false, in_doubt, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.typed);
    const std::string typed = std::string(k.typed) + ";";
    testing_support::PeerScript second = {expect(login_line(k.auto_commit)), send("K")};
    if (k.replayed) {
      second.push_back(expect(statement_request(insert)));
      second.push_back(send(inserted));
    }
    if (k.sent_again) {
      second.push_back(expect(statement_request(typed)));
      second.push_back(send("K"));
    }
    auto peer = FakePeer::sessions(
        {{expect(statement_request(insert)), send(inserted), expect(statement_request(typed)), testing_support::close()}, second});
    Console c(peer->port());
    c.state.settings.auto_commit = k.auto_commit;
    c.type(insert, "insert");
    c.terminal.output.clear();
    c.type(k.typed, "x");
    EXPECT_EQ(visible(c.terminal.output), visible(lost_then_connected + k.after_reconnect));
    EXPECT_FALSE(c.state.recovery.rerun_pending);
    EXPECT_FALSE(c.state.recovery.lost_statement);
    EXPECT_EQ(c.state.recovery.replay_list, k.list_after);
    EXPECT_TRUE(c.state.recovery.unreplayable_changes.empty());
    c.hang_up(*peer);
  }
}

TEST(RecoverConnection, RequestThatNeverLeftWholeIsSentAgainAfterTheReplay) {
  // A write failed before the whole request reached the kernel: the server
  // cannot have run it, so after the replay it goes out once, a COMMIT too.
  for (const char* typed : {"insert into t values(2)", "commit"}) {
    SCOPED_TRACE(typed);
    const std::string text = std::string(typed) + ";";
    auto peer = FakePeer::sessions({{},
                                    {expect(login_line(false)), send("K"), expect(statement_request("insert into t values(1);")),
                                     send(inserted), expect(statement_request(text)), send(inserted)}});
    Console c(peer->port());
    auto link = std::make_unique<client::MemoryLink>("");
    link->fail_writes();
    c.state.conn = client::connection_over(std::move(link));
    c.state.settings.auto_commit = false;
    c.state.recovery.replay_list = {"insert into t values(1);"};
    c.type(typed, "x");
    EXPECT_EQ(visible(c.terminal.output),
              visible(lost_then_connected + "\r\nTotal 1 records effected.\r\nUse time:4 ms.     \r\n"));
    c.hang_up(*peer);
  }
}

TEST(ExecuteStatement, ConnectionTheServerClosedIsReplacedBeforeSending) {
  // The server dropped the session between two statements (its own idle
  // limit, a restart): the console sees the end of file before it sends, logs
  // in again, replays, and the statement goes out once, on the new session.
  auto peer = FakePeer::sessions(
      {{expect(statement_request("insert into t values(1);")), send(inserted), testing_support::close()},
       {expect(login_line(false)), send("K"), expect(statement_request("insert into t values(1);")), send(inserted),
        expect(statement_request("update t set a=2;")), send("U"s + be32(1) + "K")}});
  Console c(peer->port());
  c.state.settings.auto_commit = false;
  c.type("insert into t values(1)", "insert");
  c.terminal.output.clear();
  for (int waited_ms = 0; waited_ms < 10000 && !client::conn_peer_closed(*c.state.conn); ++waited_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  c.type("update t set a=2", "update");
  // The reconnect says why it happens, as after a lost reply.
  EXPECT_EQ(visible(c.terminal.output), visible("Net disconnect,reconnect.\r\n\r\nConnect ok.\r\n\r\n"
                                                "Total 1 records effected.\r\nUse time:4 ms.     \r\n"));
  EXPECT_EQ(c.state.recovery.replay_list, (std::vector<std::string>{"insert into t values(1);", "update t set a=2;"}));
  c.hang_up(*peer);
}

TEST(RecoverConnection, UncommittedLoadLostWithTheConnectionIsReported) {
  // A stream load cannot be replayed: the reconnect says it is gone before
  // the replayable changes go out again. A ROLLBACK or COMMIT forgets it.
  testing_support::PeerScript second = {expect(login_line(false)),
                                        send("K"),
                                        expect(statement_request("insert into t values(1);")),
                                        send(inserted),
                                        expect(statement_request("rollback;")),
                                        send("K")};
  auto peer = FakePeer::sessions({{expect(statement_request("insert into t values(1);")), send(inserted),
                                   expect(statement_request("insert into t values(2);")), testing_support::close()},
                                  second});
  Console c(peer->port());
  c.state.settings.auto_commit = false;
  c.type("insert into t values(1)", "insert");
  c.state.recovery.unreplayable_changes.push_back("tabldr table=t datafile=d.txt ft='|' rt=X'0a'");
  c.terminal.output.clear();
  c.type("insert into t values(2)", "insert");
  EXPECT_EQ(visible(c.terminal.output),
            visible(lost_then_connected +
                    "Warning: uncommitted work lost with the connection is not replayed: "
                    "tabldr table=t datafile=d.txt ft='|' rt=X'0a'\r\n" +
                    in_doubt));
  EXPECT_TRUE(c.state.recovery.unreplayable_changes.empty());
  c.state.recovery.unreplayable_changes.push_back("tabldr table=t datafile=d.txt ft='|' rt=X'0a'");
  c.type("rollback", "rollback");
  EXPECT_TRUE(c.state.recovery.unreplayable_changes.empty());
  c.hang_up(*peer);
}

TEST(ExecuteStatement, ReconnectSetsTheSessionUserAgainBeforeTheReplay) {
  // The new session starts as the login user; the "$" user comes back first,
  // so the replayed change is made as that user again. A refusal is reported
  // and not tried again at the next reconnect.
  const std::string login = "login database = SYSTEM user='SYSDBA' password='secret' char_set = 'GBK'"
                            " auto_commit = 'off' version = '202'";
  const std::string as_scott = "Set session authorization 'scott';";
  auto peer = FakePeer::sessions({{expect(statement_request("insert into t values(1)")), send(inserted)},
                                  {expect(login), send("K"), expect(statement_request(as_scott)), send("K"),
                                   expect(statement_request("insert into t values(1)")), send(inserted),
                                   expect(statement_request("select 1;")), testing_support::close()},
                                  {expect(login), send("K"), expect(statement_request(as_scott)),
                                   send("E"s + text_field("user scott does not exist") + "K"),
                                   expect(statement_request("insert into t values(1)")), send(inserted),
                                   expect(statement_request("select 1;")), send("K")}});
  Console c(peer->port());
  c.state.settings.auto_commit = false;
  c.state.recovery.session_user_statement = as_scott;
  c.state.recovery.max_idle_time = 30;
  c.state.recovery.last_activity = static_cast<double>(c.now);
  auto r = execute_statement(c.state, "insert into t values(1)");
  ASSERT_TRUE(r);
  r.reset();
  c.now += 30;
  c.terminal.output.clear();
  c.type("select 1", "select");
  EXPECT_EQ(visible(c.terminal.output),
            visible("Connect ok.\r\nNet disconnect,reconnect.\r\n\r\nConnect ok.\r\n"
                    "Warning: the session user could not be set again after the reconnect; "
                    "statements run as the login user.\r\n"
                    "\r\nExecute successful.Use time:4 ms.     \r\n"));
  EXPECT_FALSE(c.state.recovery.session_user_statement);
  c.hang_up(*peer);
}

TEST(RecoverConnection, NothingOfASessionForgottenByLoginComesBack) {
  // LOGIN ends the old session: its uncommitted changes, its session user and
  // the statement whose reply it lost must not reach the new one. The next
  // reconnect logs in and sends nothing else.
  auto peer = FakePeer::sessions({{}, {expect(login_line(false)), send("K")}});
  Console c(peer->port());
  c.state.settings.auto_commit = false;
  Recovery& recovery = c.state.recovery;
  recovery.replay_list = {"insert into t values(1)"};
  recovery.unreplayable_changes = {"EXECFILE changes.sql"};
  recovery.note_session_user("Set session authorization 'scott';");
  recovery.last_statement = "select 1;";
  recovery.lost_statement = LostStatement{"insert into t values(2);"};
  recovery.rerun_pending = true;
  recovery.note_lost_use("use demo", "demo");
  recovery.forget_session();
  recover_connection(c.state);
  EXPECT_EQ(visible(c.terminal.output), visible("Connect ok.\r\nreconnected...\r\n"));
  EXPECT_FALSE(c.state.failed);
  EXPECT_EQ(c.state.login.database, "SYSTEM");
  c.hang_up(*peer);
}

TEST(RecoverConnection, FailedReconnectKeepsTheStatementPending) {
  std::uint16_t dead_port;
  {
    FakePeer gone({testing_support::close()});
    dead_port = gone.port();
    auto conn = testing_support::connect_without_login(dead_port);
    gone.join();
  }
  FakePeer peer({expect(statement_request("select 1;")), testing_support::close()});
  Console c(peer.port());
  c.state.login.port = dead_port;
  c.state.recovery.replay_list = {"insert into t values(1)"};
  c.type("select 1", "select");
  EXPECT_EQ(visible(c.terminal.output),
            visible("Net disconnect,reconnect.\r\n\r\nConnect failed.\r\nReconnect failed\r\n"));
  EXPECT_TRUE(c.state.recovery.rerun_pending);
  EXPECT_TRUE(c.state.recovery.replay_list.empty());
  // Not replayed later either: the next reconnect that works reports it.
  EXPECT_EQ(c.state.recovery.unreplayable_changes, std::vector<std::string>{"insert into t values(1)"});
  EXPECT_FALSE(c.state.conn);
  // With no connection, the next statement only tries to reconnect.
  c.terminal.output.clear();
  c.type("select 2", "select");
  EXPECT_EQ(visible(c.terminal.output), visible("Connect failed.\r\nReconnect failed\r\n"));
  EXPECT_EQ(c.state.recovery.last_statement, "select 1;");
  peer.join();
  EXPECT_TRUE(peer.ok()) << peer.error();
}

}  // namespace
}  // namespace session
