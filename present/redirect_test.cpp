#include "present/redirect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace present {
namespace {

using std::nullopt;
using std::optional;
using std::string;

TEST(ParseRedirections, CutsTheStatementAndTakesEachPath) {
  struct Case {
    string text;
    string statement;
    optional<string> raw, dump_text, exported, markers;
  };
  const Case cases[] = {
      {"select * from t", "select * from t", nullopt, nullopt, nullopt, nullopt},
      {"select * from t >$ \t out.txt", "select * from t ", nullopt, nullopt, "out.txt", nullopt},
      {"select b from t >#out.bin", "select b from t ", "out.bin", nullopt, nullopt, nullopt},
      {"select b from t >%out.txt", "select b from t ", nullopt, "out.txt", nullopt, nullopt},
      // Markers inside a quoted literal or a double-quoted name are text; the
      // first one outside counts.
      {"select '>$x' from t", "select '>$x' from t", nullopt, nullopt, nullopt, nullopt},
      {"select 'cost >% 5' as x", "select 'cost >% 5' as x", nullopt, nullopt, nullopt, nullopt},
      {"select \"a>#b\" from t", "select \"a>#b\" from t", nullopt, nullopt, nullopt, nullopt},
      {"select 'it''s >$' from t >$ out", "select 'it''s >$' from t ", nullopt, nullopt, "out", nullopt},
      {"select '\"' >% x", "select '\"' ", nullopt, "x", nullopt, nullopt},
      {"insert into t values('<%', ?); <% a", "insert into t values('<%', ?)", nullopt, nullopt, nullopt, " <% a"},
      {"insert into t values('a < 5', ?); <$ c", "insert into t values('a < 5', ?)", nullopt, nullopt, nullopt,
       " <$ c"},
      // A path runs to the place where a later marker cut the text.
      {"select 1 >#a >$b", "select 1 ", "a ", nullopt, "b", nullopt},
      {"select 1 >$b >#a", "select 1 ", "a", nullopt, "b ", nullopt},
      {"select 1 >$", "select 1 ", nullopt, nullopt, "", nullopt},
      // Input markers drop the two characters before the "<" and keep the one before it.
      {"insert into t values(?); <% data.txt", "insert into t values(?)", nullopt, nullopt, nullopt, " <% data.txt"},
      {"insert into t values(?,?); <%a.txt <# b.bin", "insert into t values(?,?)", nullopt, nullopt, nullopt,
       " <%a.txt <# b.bin"},
      {"insert into t values(?); <$ a >$ out", "insert into t values(?)", nullopt, nullopt, "out", " <$ a "},
      // Only the first "<" counts, and only with a marker character after it.
      {"select * from t where a < 5", "select * from t where a < 5", nullopt, nullopt, nullopt, nullopt},
      {"select 1 where 1 <2; <% a", "select 1 where 1 <2; <% a", nullopt, nullopt, nullopt, nullopt},
      // Nothing before the "<": the whole text is the marker list.
      {"<%a", "", nullopt, nullopt, nullopt, "<%a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    string text = c.text;
    Redirections found = parse_redirections(text);
    EXPECT_EQ(text, c.statement);
    EXPECT_EQ(found.raw_dump_path, c.raw);
    EXPECT_EQ(found.text_dump_path, c.dump_text);
    EXPECT_EQ(found.export_path, c.exported);
    EXPECT_EQ(found.parameter_markers, c.markers);
  }
}

TEST(ParseParameterMarkers, ReadsKindsAndNamesInOrder) {
  MarkerList list = parse_parameter_markers(" <% a.txt <#b.bin\tx <$  c.bin");
  ASSERT_EQ(list.check, MarkerListCheck::ok);
  ASSERT_EQ(list.files.size(), 3u);
  EXPECT_EQ(list.files[0].file, "a.txt");
  EXPECT_EQ(list.files[0].kind, 1);
  EXPECT_EQ(list.files[1].file, "b.bin\tx");  // a name ends at a space only
  EXPECT_EQ(list.files[1].kind, 0);
  EXPECT_EQ(list.files[2].file, "c.bin");
  EXPECT_EQ(list.files[2].kind, 0);
}

TEST(ParseParameterMarkers, RefusesTheWholeListWhenAnyPartIsWrong) {
  struct Case {
    string markers;
    MarkerListCheck want;
  };
  string hundred, hundred_and_one;
  for (int i = 0; i < 100; ++i) hundred += " <#f" + std::to_string(i);
  hundred_and_one = hundred + " <%last";
  const Case cases[] = {
      {" <% a.txt <# b.bin", MarkerListCheck::ok},
      {" <% a.txt <! b.bin", MarkerListCheck::unknown_marker},
      {";<%a.txt", MarkerListCheck::unknown_marker},  // the ";" before the "<" is read as the marker
      {" <% a <", MarkerListCheck::unknown_marker},
      {hundred, MarkerListCheck::ok},
      {hundred_and_one, MarkerListCheck::too_many},
      {" <% " + string(1023, 'n'), MarkerListCheck::ok},
      {" <% " + string(1024, 'n'), MarkerListCheck::name_too_long},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markers.substr(0, 40));
    EXPECT_EQ(parse_parameter_markers(c.markers).check, c.want);
  }
}

}  // namespace
}  // namespace present
