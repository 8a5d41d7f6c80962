#include "console/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <vector>

namespace console {
namespace {

// The DEMO database's tables, a few of their columns, and a small directory tree.
class FixedNames final : public CompletionNames {
 public:
  std::vector<std::string> tables() override { return {"departments", "employees", "history"}; }
  std::vector<std::string> columns(std::string_view table) override {
    static const std::map<std::string, std::vector<std::string>> by_table = {
        {"DEPARTMENTS", {"DEPT_ID", "NAME", "LOCATION", "BUDGET"}},
        {"EMPLOYEES", {"EMP_ID", "DEPT_ID", "NAME", "SALARY", "SCORE"}},
    };
    asked.emplace_back(table);
    std::string key(table);
    for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto found = by_table.find(key);
    return found == by_table.end() ? std::vector<std::string>{} : found->second;
  }
  std::vector<std::string> files(std::string_view directory, std::string_view prefix) override {
    static const std::map<std::string, std::vector<std::string>> tree = {
        {"", {"scripts/", "out.txt", ".hidden.sql", "load.dat"}},
        {"scripts/", {"a.sql", "b.sql", "nested/"}},
    };
    std::vector<std::string> found;
    auto dir = tree.find(std::string(directory));
    if (dir == tree.end()) return found;
    for (const std::string& name : dir->second) {
      if (name.starts_with(prefix)) found.push_back(name);
    }
    return found;
  }
  std::vector<std::string> asked;  // tables whose columns were asked for
};

std::vector<std::string> texts(const platform::Completions& c) {
  std::vector<std::string> out;
  for (const platform::CompletionMatch& m : c.matches) out.push_back(m.text);
  return out;
}

platform::Completions complete(std::string_view before, std::string_view after = {}, std::string_view earlier = {}) {
  FixedNames names;
  return complete_input({earlier, before, after}, names);
}

TEST(Completion, OffersTheWordThatFitsWhereTheCursorIs) {
  struct Case {
    std::string_view earlier;
    std::string_view before;
    std::string_view after;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      // First words: statements and console commands, in the case being typed.
      {"", "sel", "", {"select"}},
      {"", "EXECF", "", {"EXECFILE", "EXECFILE2"}},
      {"", "  res", "", {"reset", "restore"}},
      // Tables where a table goes, also in a FROM list and after earlier lines.
      {"", "select * from dep", "", {"departments"}},
      {"", "select * from departments d, E", "", {"employees"}},
      {"select *\nfrom history h\n", "join E", "", {"employees"}},
      {"", "insert into h", "", {"history"}},
      {"", "drop table D", "", {"departments"}},
      {"", "create table dep", "", {}},
      // Columns of the tables the statement names, before or after the cursor.
      {"", "select na", " from employees", {"NAME"}},
      {"", "select * from employees where dept_id = 10 and s", "", {"SALARY", "SCORE", "sum"}},
      {"", "select * from departments where LOC", "", {"LOCATION"}},
      {"select d.name\nfrom departments d\n", "where d.bu", "", {"d.BUDGET"}},
      {"", "select e.s", " from employees e", {"e.SALARY", "e.SCORE"}},
      {"", "select employees.emp", " from employees", {"employees.EMP_ID"}},
      // After a value: what joins or ends it, not columns.
      {"", "select * fr", "", {"from"}},
      {"", "select * from departments d wher", "", {"where"}},
      {"", "select name from employees where name l", "", {"left", "like", "limit"}},
      // Words that only one word can follow.
      {"", "select * from history order ", "", {"by"}},
      {"", "CREATE OR ", "", {"REPLACE"}},
      // Console command arguments.
      {"", "set head", "", {"heading"}},
      {"", "SET HEADING O", "", {"OFF", "ON"}},
      {"", "set pagesize ", "", {}},
      {"", "show ta", "", {"tables"}},
      {"", "desc emp", "", {"employees"}},
      {"", "imp employees l", "", {"load.dat"}},
      {"", "tabldr table=emp", "", {"employees"}},
      {"", "tabldr table=employees data", "", {"datafile="}},
      {"", "TABLDR table = employees datafile = l", "", {"load.dat"}},
      {"", "tabldr mode=", "", {"append", "insert", "replace"}},
      // Files where a command or a redirection takes one.
      {"", "execfile ", "", {"load.dat", "out.txt", "scripts/"}},
      {"", "execfile .", "", {".hidden.sql"}},
      {"", "execfile scripts/", "", {"scripts/a.sql", "scripts/b.sql", "scripts/nested/"}},
      {"", "execfile \"scripts/a", "", {"\"scripts/a.sql\""}},
      {"", "spool o", "", {"off", "out.txt"}},
      {"", "select name from departments >$ o", "", {"out.txt"}},
      {"", "insert into t values (?); <%scripts/b", "", {"scripts/b.sql"}},
      // Nothing inside a literal, after a marked command, or on a run line.
      {"", "select * from departments where name = 'dep", "", {}},
      {"", "$ us", "", {}},
      {"", "c/dep", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.earlier) + "|" + std::string(c.before) + "|" + std::string(c.after));
    EXPECT_EQ(texts(complete(c.before, c.after, c.earlier)), c.want);
  }
}

TEST(Completion, ReplacesOnlyTheWordBeforeTheCursor) {
  platform::Completions c = complete("select d.bu", " from departments d");
  EXPECT_EQ(c.word_start, 7u);
  ASSERT_EQ(c.matches.size(), 1u);
  EXPECT_EQ(c.matches[0].label, "BUDGET");  // listed without its qualifier

  c = complete("select 1;\nselect * from dep");  // a recalled entry of two lines
  EXPECT_EQ(c.word_start, 24u);
  EXPECT_EQ(texts(c), std::vector<std::string>{"departments"});

  c = complete("execfile scripts/n");
  ASSERT_EQ(c.matches.size(), 1u);
  EXPECT_EQ(c.matches[0].label, "nested/");
  EXPECT_FALSE(c.matches[0].ends_word);  // a directory is followed by more of the path

  c = complete("tabldr f");
  ASSERT_EQ(texts(c), std::vector<std::string>{"ft="});
  EXPECT_FALSE(c.matches[0].ends_word);  // its value follows the "="
}

TEST(Completion, KeywordsFollowTheStatementsCaseWhenNothingIsTyped) {
  std::vector<std::string> lower = texts(complete("select * from departments ", ""));
  EXPECT_NE(std::find(lower.begin(), lower.end(), "where"), lower.end());
  std::vector<std::string> upper = texts(complete("SELECT * FROM departments WHERE ", ""));
  EXPECT_NE(std::find(upper.begin(), upper.end(), "BUDGET"), upper.end());
  EXPECT_NE(std::find(upper.begin(), upper.end(), "NOT"), upper.end());
}

TEST(Completion, TabIndentsABlankLine) {
  for (std::string_view before : {"", "   ", "select 1\n\t"}) {
    SCOPED_TRACE(before);
    platform::Completions c = complete(before);
    EXPECT_TRUE(c.literal_tab);
    EXPECT_TRUE(c.matches.empty());
  }
}

TEST(Completion, AsksForColumnsOnlyWhereColumnsFit) {
  FixedNames names;
  complete_input({"", "select * from dep", ""}, names);
  complete_input({"", "execfile sc", ""}, names);
  EXPECT_TRUE(names.asked.empty());
  complete_input({"", "select x", " from employees e join departments d on 1=1, employees"}, names);
  EXPECT_EQ(names.asked, (std::vector<std::string>{"employees", "departments"}));
}

}  // namespace
}  // namespace console
