#include "server/stream_load_statement.h"

#include <gtest/gtest.h>

namespace server {
namespace {

TEST(LoadStatement, ReadsWhatTheConsoleSends) {
  struct Case {
    const char* text;
    LoadKind kind;
    const char* quoted;
    char terminator;
    bool reindex;
  };
  const Case cases[] = {
      {"LOAD TABLE t         FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'  PARALLEL 1,1 ;",
       LoadKind::insert, "\"t\"", '|', false},
      {"LOAD APPEND TABLE s.t  FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY ','  PARALLEL 1,1 ;",
       LoadKind::append, "\"s\".\"t\"", ',', false},
      {"load replace table \"My \"\"T\"\"\" from stream records delimited by newline fields terminated by '''' "
       "WITH REINDEX USE MODE 3  PARALLEL 2,4 ;",
       LoadKind::replace, "\"My \"\"T\"\"\"", '\'', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto s = parse_load_statement(c.text);
    ASSERT_TRUE(s) << s.reason();
    EXPECT_EQ(s->kind, c.kind);
    EXPECT_EQ(s->quoted_table, c.quoted);
    EXPECT_EQ(s->field_terminator, c.terminator);
    EXPECT_EQ(s->reindex, c.reindex);
  }
}

TEST(LoadStatement, BlanksAndCommentsAsInAnyStatement) {
  // Read by the same word reader as every statement: a comment before the
  // statement or between its words changes nothing.
  const char* texts[] = {
      "-- note\nLOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'",
      "/* x */ LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'",
      ("LOAD/**/TABLE\f\"t\" -- name\n FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY /* c */ '|' "
       "/* end */ ; -- done"),
      "LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' ; PARALLEL /* p */ 1, 1 ;;",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto s = parse_load_statement(text);
    ASSERT_TRUE(s) << s.reason();
    EXPECT_EQ(s->quoted_table, "\"t\"");
    EXPECT_EQ(s->field_terminator, '|');
  }
  // A comment hides nothing: what it holds is not read.
  EXPECT_FALSE(
      parse_load_statement("LOAD TABLE t /* FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' */"));
  EXPECT_FALSE(
      parse_load_statement("-- LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'"));
}

TEST(LoadStatement, RefusesWhatItCannotRead) {
  // A table name cannot smuggle SQL into the statements built from it.
  const char* texts[] = {
      "LOAD TABLE FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'",
      "LOAD TABLE t; drop table u FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'",
      "LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '||'",
      "LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY |",
      "LOAD TABLE t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|' PARALLEL 1",
      "LOAD TABLE \"t FROM STREAM RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY '|'",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto s = parse_load_statement(text);
    EXPECT_FALSE(s);
    EXPECT_FALSE(s.reason().empty());
  }
}

}  // namespace
}  // namespace server
