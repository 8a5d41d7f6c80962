#include "console/statement_loop.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/fake_peer.h"
#include "tests/support/fake_terminal.h"
#include "tests/support/peer_connection.h"
#include "tests/support/temp_dir.h"

namespace console {
namespace {

using testing_support::FakeTerminal;
using testing_support::visible;

struct HandedOver {
  std::string text;
  std::int32_t length;
  std::string first_word;
  bool operator==(const HandedOver&) const = default;
};

std::ostream& operator<<(std::ostream& os, const HandedOver& h) {
  return os << "{" << visible(h.text) << ", " << h.length << ", " << h.first_word << "}";
}

// A console fed with `input` whose complete statements are recorded instead of sent.
struct LoopRun {
  explicit LoopRun(std::string input) : terminal(std::move(input)), state(terminal) {}
  int run() {
    return statement_loop(state, [this](session::ConsoleState& s) {
      handed.push_back({s.buffer.text, s.buffer.length, s.buffer.first_word});
    });
  }
  FakeTerminal terminal;
  session::ConsoleState state;
  std::vector<HandedOver> handed;
};

TEST(StatementLoop, CollectsStatementsAndHandsThemOver) {
  struct Case {
    const char* input;
    std::vector<HandedOver> want;
  };
  const Case cases[] = {
      {"select 1;\n", {{"select 1;", 10, "select"}}},
      {"select 1\nfrom dual;\n", {{"select 1\nfrom dual;\n", 20, "select"}}},
      {"commit\n", {{"commit", 7, "commit"}}},
      {"  grant x to y\n", {{"  grant x to y", 15, "grant"}}},
      // A blank line gives the statement up; "/" then runs what stayed in the buffer.
      {"select 1\n\n/\n", {{"select 1\n", 0, "select"}}},
      {"  /  \n", {}},
      {"select 1;\n/x\n", {{"select 1;", 10, "select"}, {"/x", 3, "/x"}}},
      // A block ignores ";" line ends and blank lines; only "/" ends it.
      {"begin\n;\n\nnull;\n/\n", {{"begin\n;\n\nnull;\n", 15, "begin"}}},
      {"begin null; end;\n/\n", {{"begin null; end;\n", 17, "begin"}}},
      {"declare x int;\nbegin null; end;\n  /\n", {{"declare x int;\nbegin null; end;\n", 32, "declare"}}},
      // "/" in the middle of a statement runs it without waiting for a ";".
      {"update t\nset a = 1\n/\n", {{"update t\nset a = 1\n", 19, "update"}}},
      {"select 1\r\nfrom t;\r\n", {{"select 1\nfrom t;\n", 17, "select"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.input));
    LoopRun loop(c.input);
    EXPECT_EQ(loop.run(), 0);
    EXPECT_EQ(loop.handed, c.want);
  }
}

TEST(StatementLoop, PromptsShowLineNumbers) {
  std::string input = "select\n";
  for (int i = 0; i < 11; ++i) input += "a,\n";
  input += "b;\n";
  LoopRun loop(input);
  loop.run();
  const std::string& out = loop.terminal.output;
  EXPECT_EQ(out.substr(0, 7), "\r\nSQL> ");
  EXPECT_NE(out.find("\r\nSQL> 2    3    4    5    6    7    8    9    10   11   12   13   \r\nSQL> "),
            std::string::npos)
      << visible(out);
}

TEST(StatementLoop, ShowTimePromptCarriesTheClock) {
  LoopRun loop("");
  loop.state.settings.show_time = true;
  loop.run();
  const std::string& out = loop.terminal.output;
  ASSERT_EQ(out.size(), std::string("\r\nHH:MM:SS  SQL>\r\n").size()) << visible(out);
  EXPECT_EQ(out.substr(0, 2), "\r\n");
  EXPECT_EQ(out.substr(4, 1), ":");
  EXPECT_EQ(out.substr(10, 7), "  SQL>\r");
}

TEST(StatementLoop, FirstLineRefusalsKeepTheBuffer) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrst x\n", "ERROR：不支持的功能\\r\n"},
      {"listen x\n", "不支持此功能\n"},
      {"Trace on;\n", "不支持此功能\n"},
      {"prepare s as select * from t where a = :1;\n", "控制台暂时不支持带参数的prepare语句\n"},
      {"prepare s as select * from t where a = :1\n;\n", "控制台暂时不支持带参数的prepare语句\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LoopRun loop("select 1;\n" + c.input);
    loop.state.buffer.first_word = "old";
    loop.run();
    EXPECT_EQ(loop.handed.size(), 1u);
    EXPECT_NE(loop.terminal.output.find(c.message), std::string::npos) << visible(loop.terminal.output);
  }
  // A 19-character first word is still a word, and the refused 20-character one
  // leaves first_word as it was.
  LoopRun loop("abcdefghijklmnopqrs;\nabcdefghijklmnopqrst\n");
  loop.run();
  ASSERT_EQ(loop.handed.size(), 1u);
  EXPECT_EQ(loop.state.buffer.first_word, "abcdefghijklmnopqrs");
  EXPECT_EQ(loop.state.buffer.text, "abcdefghijklmnopqrs;");
}

TEST(StatementLoop, PrepareWithQuotedColonIsSent) {
  LoopRun loop("prepare s as select ':1' from t;\n");
  loop.run();
  ASSERT_EQ(loop.handed.size(), 1u);
  EXPECT_EQ(loop.handed[0].text, "prepare s as select ':1' from t;");
}

TEST(StatementLoop, CreateRulesSettleTheKind) {
  struct Case {
    std::string input;
    std::vector<std::string> handed;
    std::string message;  // printed somewhere in the output; empty for none
  };
  const Case cases[] = {
      {"create table t (a int);\n", {"create table t (a int);"}, ""},
      {"create table t\n(a int);\n", {"create table t\n(a int);\n"}, ""},
      {"create procedure p as\nbegin null; end;\n/\n", {"create procedure p as\nbegin null; end;\n"}, ""},
      {"create or replace view v as select 1;\n", {"create or replace view v as select 1;"}, ""},
      {"create\nor\nreplace\nprocedure p as x;\n/\n", {"create\nor\nreplace\nprocedure p as x;\n"}, ""},
      {"CREATE OR\nREPLACE FUNCTION f;\n/\n", {"CREATE OR\nREPLACE FUNCTION f;\n"}, ""},
      {"create or replace force view v as select 1;\n/\n", {"create or replace force view v as select 1;\n"}, ""},
      {"create or replace\nforce view v as select 1;\n", {}, "replace type unknown\r\n"},
      {"create or update x;\n", {}, "unknown command\r\n"},
      {"create or\nupdate x;\n", {}, "unknown command\r\n"},
      {"create or\nreplace bogus;\n", {}, "replace type unknown\r\n"},
      {"create\nabcdefghijklmnopqrstu x;\n", {}, "create object type create is unknown\r\n"},
      {"create abcdefghijklmnopqrstuv\n", {}, "create object type create is unknown\r\nSQL>"},
      // A word of exactly 20 characters is a word like any other.
      {"create abcdefghijklmnopqrst ;\n", {"create abcdefghijklmnopqrst ;"}, ""},
      // Words read for a refused statement never count for the next one.
      {"create or replace x\ncreate\ntable t (a int);\n", {"create\ntable t (a int);\n"}, "replace type unknown\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LoopRun loop(c.input);
    loop.run();
    std::vector<std::string> texts;
    for (const HandedOver& h : loop.handed) texts.push_back(h.text);
    EXPECT_EQ(texts, c.handed);
    if (!c.message.empty()) {
      EXPECT_NE(loop.terminal.output.find(c.message), std::string::npos) << visible(loop.terminal.output);
    }
  }
}

TEST(StatementLoop, CreateMessageEndingsDependOnWhereTheWordWasRead) {
  struct Case {
    std::string input;
    std::string output;
  };
  const Case cases[] = {
      {"create or update x\n", "\r\nSQL> unknown command\r\n\r\nSQL> \r\n"},
      {"create\nor update x\n", "\r\nSQL> 2    unknown command\r\n\r\nSQL> \r\n"},
      {"create or\n  update x\n", "\r\nSQL> 2    unknown command\r\nSQL> \r\n"},
      {"create " + std::string(21, 'w') + "\n", "\r\nSQL> create object type create is unknown\r\nSQL> \r\n"},
      {"Create\n" + std::string(21, 'w') + "\n", "\r\nSQL> 2    create object type Create is unknown\r\n\r\nSQL> \r\n"},
      {"create or\n" + std::string(21, 'w') + "\n", "\r\nSQL> 2    create object type create is unknown\r\nSQL> \r\n"},
      {"create or replace\n" + std::string(21, 'w') + "\n",
       "\r\nSQL> 2    create object type create is unknown\r\nSQL> \r\n"},
      {"create or\nreplace x\n", "\r\nSQL> 2    replace type unknown\r\n\r\nSQL> \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LoopRun loop(c.input);
    loop.run();
    EXPECT_EQ(visible(loop.terminal.output), visible(c.output));
    EXPECT_TRUE(loop.handed.empty());
  }
}

TEST(StatementLoop, ChangeCommand) {
  struct Case {
    std::string input;
    std::vector<HandedOver> handed;
    std::string output_tail;
  };
  const Case cases[] = {
      {"select a from a;\nc/a/b\n", {{"select a from a;", 17, "select"}, {"select b from b;", 0, "select"}},
       "\nselect b from b;\r\nSQL> \r\n"},
      {"select a from a;\nc/a/b/c\n", {{"select a from a;", 17, "select"}},
       "\n“C/”Command correct usage：c/string1/string2\n\r\nSQL> \r\n"},
      {"select a from a;\nC/zz/y\n", {{"select a from a;", 17, "select"}},
       "A string that needs replacing is not found in the source string.\r\nSQL> \r\n"},
      {"select 1;\nc//x\n", {{"select 1;", 10, "select"}, {"select 1;", 0, "select"}}, "\nselect 1;\r\nSQL> \r\n"},
      {"select aa;\n  c/a/ b c \n", {{"select aa;", 11, "select"}, {"select  b c  b c ;", 0, "select"}},
       "\r\nSQL> \r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    LoopRun loop(c.input);
    loop.run();
    EXPECT_EQ(loop.handed, c.handed);
    const std::string& out = loop.terminal.output;
    ASSERT_GE(out.size(), c.output_tail.size());
    EXPECT_EQ(visible(out.substr(out.size() - c.output_tail.size())), visible(c.output_tail));
  }
}

// After a statement has run, the buffer holds it as it was sent: trimmed of
// trailing line feeds, blanks and ";", then one ";". "/" and c/old/new work on
// that text; a redirected statement keeps its markers.
TEST(StatementLoop, BufferHoldsTheStatementAsRun) {
  using namespace std::string_literals;
  const std::string dump = testing_support::make_temp_dir("vnloop") + "/out.txt";
  struct Case {
    std::string input;
    std::vector<std::string> sent;
    std::string shown;  // the text c/old/new echoes before running it
    std::string buffer;
  };
  const Case cases[] = {
      {"commit\nc/;/ work;\n", {"commit;", "commit work;"}, "\ncommit work;\r\nExecute", "commit work;"},
      {"select 1 from dual ; ;\nc/dual/t\n", {"select 1 from dual;", "select 1 from t;"},
       "\nselect 1 from t;\r\nExecute", "select 1 from t;"},
      {"select 1\nfrom dual;\nc/dual/t\n", {"select 1\nfrom dual;", "select 1\nfrom t;"},
       "\nselect 1\nfrom t;\r\nExecute", "select 1\nfrom t;"},
      {"select 1 from dual >% " + dump + " ;\n/\n", {"select 1 from dual ", "select 1 from dual "}, "",
       "select 1 from dual >% " + dump},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.input));
    testing_support::PeerScript script;
    for (const std::string& text : c.sent) {
      script.push_back(testing_support::expect("?"s + testing_support::be32(static_cast<std::int32_t>(text.size())) +
                                               text + "\0"s + testing_support::be32(0)));
      script.push_back(testing_support::send("K"));
    }
    testing_support::FakePeer peer(script);
    FakeTerminal terminal(c.input);
    session::ConsoleState state(terminal);
    state.conn = testing_support::connect_without_login(peer.port());
    statement_loop(state);
    EXPECT_EQ(visible(state.buffer.text), visible(c.buffer));
    EXPECT_NE(terminal.output.find(c.shown), std::string::npos) << visible(terminal.output);
    state.conn.reset();
    peer.join();
    EXPECT_TRUE(peer.ok()) << peer.error();
  }
  ::unlink(dump.c_str());
  ::rmdir(dump.substr(0, dump.rfind('/')).c_str());
}

TEST(StatementLoop, OverLimitsAreRefusedWithoutSending) {
  std::string long_part(2000, 'x');
  LoopRun parts("select 1;\nc/1/" + long_part + "\n");
  parts.run();
  EXPECT_EQ(parts.handed.size(), 1u);
  EXPECT_EQ(parts.state.buffer.text, "select 1;");

  // Replacing every "x" of a long statement by a long text would overflow the buffer.
  std::string statement = "select '" + std::string(8000, 'x') + "';";
  LoopRun grows(statement + "\nc/x/" + std::string(1999, 'y') + "\n");
  grows.run();
  EXPECT_EQ(grows.handed.size(), 1u);
  EXPECT_EQ(grows.state.buffer.text, statement);
  EXPECT_NE(grows.terminal.output.find("would not fit"), std::string::npos);

  // A statement growing past the buffer is given up before it is sent.
  std::string input = "select\n";
  std::string line(8000, 'a');
  for (int i = 0; i < 80; ++i) input += line + "\n";
  input += "from t;\n";
  LoopRun big(input);
  big.run();
  // The dropped statement's later lines start statements of their own.
  ASSERT_EQ(big.handed.size(), 1u);
  EXPECT_EQ(big.handed[0].text, "from t;");
  EXPECT_NE(big.terminal.output.find("longer than the sql buffer"), std::string::npos);
  EXPECT_LT(big.state.buffer.text.size(), present::sql_buffer_size);
}

TEST(StatementLoop, EndOfInput) {
  // Ends with status 0; an unfinished statement is reported and not sent.
  LoopRun clean("select 1;");
  EXPECT_EQ(clean.run(), 0);
  EXPECT_EQ(clean.handed.size(), 1u);
  LoopRun unfinished("select 1\nfrom t");
  EXPECT_EQ(unfinished.run(), 0);
  EXPECT_TRUE(unfinished.handed.empty());
  EXPECT_NE(unfinished.terminal.output.find("unfinished statement"), std::string::npos);
}

TEST(StatementLoop, ExitEndsAndExitsIsAStatement) {
  LoopRun loop("exits\nexit;\nselect 1;\n");
  EXPECT_EQ(loop.run(), 0);
  ASSERT_EQ(loop.handed.size(), 1u);
  EXPECT_EQ(loop.handed[0].text, "exits");
  EXPECT_EQ(loop.terminal.output, "\r\nSQL> \r\nSQL> ");
}

TEST(StatementLoop, ClbuffEmptiesTheBuffer) {
  LoopRun loop("select 1;\nclbuff\n/\n");
  loop.run();
  EXPECT_EQ(loop.handed.size(), 1u);
  EXPECT_NE(loop.terminal.output.find("\r\nSQL> nothing in the buffer\r\n"), std::string::npos);
}

TEST(ReadConsoleLine, LimitsAndLineEnds) {
  struct Case {
    std::string input;
    std::vector<int> counts;  // successive results
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::string(8191, 'a') + "\nb\n", {8191, 1, end_of_input}, {std::string(8191, 'a'), "b", ""}},
      {std::string(8192, 'a') + "\nb\n", {over_long_line, 1, end_of_input}, {"", "b", ""}},
      {std::string(9000, 'a') + "\nb", {over_long_line, 1, end_of_input}, {"", "b", ""}},
      {std::string(8191, 'a') + "\r\n", {8191, end_of_input}, {std::string(8191, 'a'), ""}},
      {"a\rb\r\n\r\n", {3, 0, end_of_input}, {"a\rb", "", ""}},
      {std::string("ab\0cd\n", 6), {2, 2, end_of_input}, {"ab", "cd", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(visible(c.input.substr(0, 20)));
    FakeTerminal terminal(c.input);
    std::string line;
    for (std::size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(read_console_line(terminal, line), c.counts[i]);
      if (c.counts[i] != over_long_line) {
        EXPECT_EQ(line, c.lines[i]);
      }
    }
  }
}

TEST(StatementLoop, OverLongLineDropsThePendingStatement) {
  LoopRun loop("select 1\n" + std::string(8192, 'x') + "\nfrom t;\n");
  loop.run();
  ASSERT_EQ(loop.handed.size(), 1u);
  EXPECT_EQ(loop.handed[0].text, "from t;");
  EXPECT_NE(loop.terminal.output.find("2    over max linesize\r\nSQL> "), std::string::npos);
}


TEST(StatementLoop, StoppingOnErrorEndsAfterTheFailingTurn) {
  struct Case {
    const char* name;
    std::string input;
    std::size_t handed;          // statements handed over before the stop
    std::size_t handed_anyway;   // without the stop
  };
  const Case cases[] = {
      {"a failed statement", "select 1;\nfail;\nselect 2;\n", 2, 3},
      {"a refused first line", "select 1;\nlisten x\nselect 2;\n", 1, 2},
      {"an over-long line", "select 1;\n" + std::string(8192, 'x') + "\nselect 2;\n", 1, 2},
      {"a failed command", "set pagesize x\nselect 2;\n", 0, 1},
      {"a change that finds nothing", "select 1;\nc/zz/y\nselect 2;\n", 1, 2},
      {"the input ends inside a statement", "select 1;\nselect\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool stop : {false, true}) {
      FakeTerminal terminal(c.input);
      session::ConsoleState state(terminal);
      state.stop_on_error = stop;
      std::size_t handed = 0;
      const int status = statement_loop(state, [&handed](session::ConsoleState& s) {
        ++handed;
        if (s.buffer.first_word != "fail") return;
        s.out.printf("Error: x\r\n\r\n");
        s.failed = true;
      });
      if (stop) {
        EXPECT_EQ(status, 3);
        EXPECT_EQ(handed, c.handed);
        // The failing turn's message is the last output: no prompt follows it.
        EXPECT_NE(terminal.output.substr(terminal.output.size() - 2), "> ") << visible(terminal.output);
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(handed, c.handed_anyway);
      }
    }
  }
}

}  // namespace
}  // namespace console
