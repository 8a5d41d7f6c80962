#include "session/statement_kind.h"

#include <gtest/gtest.h>

namespace session {
namespace {

TEST(IsRepeatable, OnlyStatementsThatChangeNothingWhenRunTwice) {
  struct Case {
    std::string_view text;
    bool repeatable;
  };
  const Case cases[] = {
      {"select * from t;", true},
      {"  SELECT a, 'insert into x' from t where b = \"update\";", true},
      {"/* note */ -- more\n select 1", true},
      {"with c(x) as (select 1) select x from c;", true},
      {"select count(*) from t;;  ;", true},
      {"show tables", true},
      {"desc", true},
      {"use db2;", true},
      {"select 1e5, a.b$c from t -- delete\n;", true},
      // Writes, locks and sequence values hide inside queries.
      {"with c(x) as (select 1) insert into t select x from c;", false},
      {"select a into u from t;", false},
      {"select * from t for update;", false},
      {"select nextval('s');", false},
      {"WITH d AS (DELETE FROM t RETURNING a) SELECT * FROM d;", false},
      // A second statement behind the first may be anything.
      {"select 1; delete from t;", false},
      {"use db2; drop table t;", false},
      // Not sure: an unclosed quote or comment.
      {"select 'abc from t;", false},
      {"select 1 /* delete from t;", false},
      // Everything else.
      {"insert into t values(1);", false},
      {"update t set a = 1;", false},
      {"commit;", false},
      {"set auto_commit on", false},
      {"explain select 1;", false},
      {"(select 1);", false},
      {"selectx 1;", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_repeatable(c.text), c.repeatable);
  }
}

TEST(StatementKind, LeadingBlanksAndCommentsDoNotHideWhatAStatementDoes) {
  EXPECT_TRUE(is_data_change("\n  -- the new row\n INSERT into t values(1)"));
  EXPECT_TRUE(is_data_change("/* fix */delete from t"));
  EXPECT_FALSE(is_data_change("select 'delete' from t"));
  EXPECT_TRUE(ends_transaction("\t commit"));
  EXPECT_TRUE(ends_transaction("/**/Drop table x"));
  EXPECT_FALSE(ends_transaction("rollback"));

  struct Case {
    std::string_view text;
    RollbackKind kind;
  };
  const Case cases[] = {
      {"rollback;", RollbackKind::whole},
      {" ROLLBACK WORK", RollbackKind::whole},
      {"rollback transaction;", RollbackKind::whole},
      {"rollback to savepoint s;", RollbackKind::partial},
      {"Rollback Work To s", RollbackKind::partial},
      {"rollbacks", RollbackKind::none},
      {"select 'rollback'", RollbackKind::none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(rollback_kind(c.text), c.kind);
  }
}

TEST(StatementKind, ALoadBehindACommentIsStillALoad) {
  EXPECT_TRUE(starts_stream_load("-- nightly\nLOAD TABLE t FROM STREAM RECORDS"));
  EXPECT_TRUE(starts_stream_load(" /* x */ load append table t"));
  EXPECT_FALSE(starts_stream_load("select 'load' from t"));
  EXPECT_FALSE(starts_stream_load("loads"));
  EXPECT_FALSE(starts_stream_load("/* never closed load"));
}

}  // namespace
}  // namespace session
