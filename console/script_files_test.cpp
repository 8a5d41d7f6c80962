#include "console/script_files_scan.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/fake_terminal.h"

namespace console {
namespace {

using testing_support::FakeTerminal;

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
    char pattern[] = "/tmp/scriptfiles-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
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

}  // namespace
}  // namespace console
