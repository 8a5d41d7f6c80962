#include "loader/loader_params.h"

#include <gtest/gtest.h>

#include "client/memory_link.h"
#include "loader/loader_command.h"
#include "tests/support/fake_terminal.h"

namespace loader {
namespace {

TEST(LoaderParams, RequiredKeysAloneGiveTheDefaults) {
  LoadParams p = parse_loader_params("TABLDR table=t datafile=/tmp/d ft='|' rt=X'0a'\t");
  EXPECT_EQ(p.table, "t");
  EXPECT_EQ(p.data_file, "/tmp/d");
  EXPECT_EQ(p.field_separator, "'|'");
  EXPECT_EQ(p.row_separator, "X'0a'");
  EXPECT_EQ(p.mode, 0);
  EXPECT_FALSE(p.reindex);
  EXPECT_EQ(p.imp_mode, 0);
  EXPECT_EQ(p.parse_para, 1);
  EXPECT_EQ(p.ins_para, 1);
  EXPECT_FALSE(p.log_path);
  EXPECT_FALSE(p.error_log_path);
}

TEST(LoaderParams, KeysJoinValuesByBlanksAndEqualsSigns) {
  struct Case {
    const char* text;
    const char* log;
  };
  const Case cases[] = {
      {"TABLDR log = ./load.log\t", "./load.log"},
      {"TABLDR log ./load.log\t", "./load.log"},
      {"TABLDR LOG===./load.log\t", "./load.log"},
      {"TABLDR\tlog=a log=b\t", "b"},   // a later pair replaces an earlier one
      {"TABLDR log=", ""},              // the text ends after the sign: present, empty
      {"TABLDR x=1 log=y=z\t", "y"},    // a value ends at "="; "z" becomes a key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadParams p = parse_loader_params(c.text);
    ASSERT_TRUE(p.log_path);
    EXPECT_EQ(*p.log_path, c.log);
  }
}

TEST(LoaderParams, WordsAndNumbers) {
  struct Case {
    const char* text;
    std::int32_t mode;
    bool reindex;
    std::int32_t imp_mode, parse_para, ins_para;
  };
  const Case cases[] = {
      {"TABLDR mode=APPEND", 1, false, 0, 1, 1},
      {"TABLDR mode=Replace reindex=TRUE", 2, true, 0, 1, 1},
      {"TABLDR mode=append mode=update", 0, false, 0, 1, 1},  // unknown word: insert
      {"TABLDR reindex=true reindex=yes", 0, true, 0, 1, 1},  // unknown word: unchanged
      {"TABLDR reindex=true reindex=False", 0, false, 0, 1, 1},
      {"TABLDR imp_mode=3 parse_para=4x ins_para=-2", 0, false, 3, 4, -2},
      {"TABLDR IMP_MODE=x PARSE_PARA=z ins_para=99999999999", 0, false, 0, 0, 2147483647},
      // Blanks join a key to its value, so the next key becomes the value.
      {"TABLDR parse_para= ins_para=7", 0, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    LoadParams p = parse_loader_params(c.text);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.reindex, c.reindex);
    EXPECT_EQ(p.imp_mode, c.imp_mode);
    EXPECT_EQ(p.parse_para, c.parse_para);
    EXPECT_EQ(p.ins_para, c.ins_para);
  }
}

TEST(LoaderParams, ExactlySixCharactersAreSkipped) {
  // The dispatcher matches any word starting with the command's six letters;
  // what follows them is already parameter text.
  EXPECT_EQ(parse_loader_params("tabldr table=t\t").table, "t");
  LoadParams p = parse_loader_params("TABLDRX table=t\t");
  EXPECT_FALSE(p.table);
}

// A missing parameter stops the command before anything is opened or sent.
TEST(LoaderCommand, MissingParametersAreReportedInOrder) {
  struct Case {
    const char* line;
    const char* message;
  };
  const Case cases[] = {
      {"TABLDR", "Loss table name\r\n\r\n"},
      {"TABLDR\t", "Loss table name\r\n\r\n"},
      {"TABLDR datafile=d ft='|' rt=X'0a'\t", "Loss table name\r\n\r\n"},
      {"TABLDR table=t ft='|' rt=X'0a'\t", "Loss data file path\r\n"},
      {"TABLDR table=t datafile=d rt=X'0a'\t", "Loss field separator\r\n"},
      {"TABLDR table=t datafile=d ft='|'\t", "Loss row separator\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto link = std::make_unique<client::MemoryLink>("");
    client::MemoryLink* wire = link.get();
    auto conn = client::connection_over(std::move(link));
    testing_support::FakeTerminal terminal;
    platform::Out out(terminal);
    EXPECT_FALSE(parse_loader_command(*conn, c.line, out));
    EXPECT_EQ(terminal.output, c.message);
    EXPECT_EQ(wire->written(), "");
  }
}

}  // namespace
}  // namespace loader
