#include "console/line_editing.h"

#include <gtest/gtest.h>

#include "console/statement_loop.h"
#include "tests/support/fake_terminal.h"

namespace console {
namespace {

using testing_support::FakeTerminal;

// The history entries a console keeps for `input`, statements collected but not sent.
std::vector<std::string> entries_for(std::string input) {
  FakeTerminal terminal(std::move(input));
  session::ConsoleState state(terminal);
  statement_loop(state, [](session::ConsoleState&) {});
  return terminal.remembered;
}

TEST(LineEditingHistory, KeepsOneEntryPerStatementAsTyped) {
  struct Case {
    std::string input;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"select 1\nfrom dual;\n", {"select 1\nfrom dual;"}},
      {"set pagesize 20\nexit\n", {"set pagesize 20", "exit"}},
      // A block keeps its blank lines and its "/".
      {"begin\nnull;\n\nend;\n/\n", {"begin\nnull;\n\nend;\n/"}},
      // A statement given up by a blank line is kept without the blank line.
      {"select 1\n\n", {"select 1"}},
      // A leading blank keeps a statement out; blank lines alone are nothing.
      {" select 2;\n\n\t\ncommit\n", {"commit"}},
      // Continuation lines may be indented.
      {"select 1\n  from dual;\n", {"select 1\n  from dual;"}},
      // A cut over-long line drops its whole statement.
      {"select\n" + std::string(9000, 'x') + "\ncommit\n", {"commit"}},
      {"/\nc/a/b\n", {"/", "c/a/b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 60));
    EXPECT_EQ(entries_for(c.input), c.want);
  }
}

TEST(LineEditingHistory, CompletesOnlyWhileAStatementLineIsRead) {
  FakeTerminal terminal("select 1;\nselect 2;\n");
  session::ConsoleState state(terminal);
  int handed = 0;
  statement_loop(state, [&](session::ConsoleState&) {
    ++handed;
    EXPECT_FALSE(terminal.completer);  // a reply, a page pause or a login prompt never completes
  });
  EXPECT_EQ(handed, 2);
  EXPECT_FALSE(terminal.completer);
}

TEST(LineEditingNames, ForgetsWhatAStatementMayHaveChanged) {
  struct Case {
    std::string_view first_line;
    std::string_view buffer;
    NamesChanged want;
  };
  const Case cases[] = {
      {"create table t (a int);", "", NamesChanged::current_database},
      {"  DROP view v", "", NamesChanged::current_database},
      {"rollback", "", NamesChanged::current_database},
      {"execfile ddl.sql", "", NamesChanged::current_database},
      {"select * from t;", "", NamesChanged::none},
      {"insert into t values (1);", "", NamesChanged::none},
      {"use DEMO", "", NamesChanged::every_database},
      {"login", "", NamesChanged::every_database},
      {"reconnect", "", NamesChanged::every_database},
      {"$ otheruser", "", NamesChanged::every_database},
      // "/" and c/old/new run the buffer: its statement decides.
      {"/", "drop table t", NamesChanged::current_database},
      {"c/t/u", "create table t (a int)", NamesChanged::current_database},
      {"/", "select 1", NamesChanged::none},
      {"/x", "drop table t", NamesChanged::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_line);
    EXPECT_EQ(names_changed_by(c.first_line, c.buffer), c.want);
  }
}

}  // namespace
}  // namespace console
