#include "platform/history_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

class HistoryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vnhistory-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/history";
  }
  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string dir_;
  std::string path_;
};

TEST(HistoryEntryEncoding, KeepsEveryEntryOnOneLine) {
  const std::string entries[] = {"select 1", "select 1\nfrom dual;", "a\\nb", "tab\there", "cr\r\nlf", "\\", ""};
  for (const std::string& entry : entries) {
    std::string line = encode_history_entry(entry);
    EXPECT_EQ(line.find('\n'), std::string::npos) << entry;
    EXPECT_EQ(decode_history_entry(line), entry);
  }
  EXPECT_EQ(decode_history_entry("odd \\x and \\"), "odd \\x and \\");  // unknown escapes stay as they are
}

TEST_F(HistoryFileTest, KeepsEntriesForTheNextSessionReadableByItsOwnerOnly) {
  mode_t old_mask = ::umask(0);  // even a permissive umask gives an owner-only file
  {
    HistoryFile file(path_);
    EXPECT_TRUE(file.load().empty());
    EXPECT_TRUE(file.append("select 1\nfrom dual;"));
    EXPECT_TRUE(file.append("commit"));
  }
  ::umask(old_mask);
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HistoryFile next(path_);
  EXPECT_EQ(next.load(), (std::vector<std::string>{"select 1\nfrom dual;", "commit"}));
}

TEST_F(HistoryFileTest, HoldsAtMostItsLimit) {
  HistoryFile file(path_, 3);
  file.load();
  for (const char* entry : {"one", "two", "three", "four", "five"}) file.append(entry);
  EXPECT_EQ(HistoryFile(path_, 3).load(), (std::vector<std::string>{"three", "four", "five"}));

  // A file that grew beyond the limit (another session, a larger limit) is cut at load.
  HistoryFile larger(path_, 10);
  larger.load();
  larger.append("six");
  HistoryFile smaller(path_, 2);
  EXPECT_EQ(smaller.load(), (std::vector<std::string>{"five", "six"}));
  EXPECT_EQ(HistoryFile(path_, 10).load(), (std::vector<std::string>{"five", "six"}));
}

TEST_F(HistoryFileTest, LeavesAFileThatIsNotAHistoryAlone) {
  {
    std::ofstream other(path_, std::ios::binary);
    other << "export PATH=/bin\nls\n";
  }
  HistoryFile file(path_, 1);
  EXPECT_TRUE(file.load().empty());
  EXPECT_FALSE(file.append("select 1"));
  EXPECT_EQ(contents(), "export PATH=/bin\nls\n");
}

TEST_F(HistoryFileTest, AHistoryFileThatIsALinkStaysOne) {
  std::string target = dir_ + "/real";
  ASSERT_EQ(::symlink(target.c_str(), path_.c_str()), 0);
  HistoryFile file(path_, 1);
  file.load();
  file.append("one");
  file.append("two");  // over the limit: the file is written anew
  struct stat st{};
  ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(HistoryFile(target).load(), std::vector<std::string>{"two"});
}

TEST(HistoryFilePath, ComesFromTheEnvironment) {
  const char* saved_home = std::getenv("HOME");
  std::string home = saved_home ? saved_home : "";
  ::unsetenv("VNCONSOLE_HISTFILE");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(history_file_path(), "/home/someone/.vnconsole_history");
  ::setenv("VNCONSOLE_HISTFILE", "/tmp/h", 1);
  EXPECT_EQ(history_file_path(), "/tmp/h");
  ::setenv("VNCONSOLE_HISTFILE", "", 1);
  EXPECT_EQ(history_file_path(), std::nullopt);  // empty switches the file off
  ::unsetenv("VNCONSOLE_HISTFILE");
  if (saved_home) {
    ::setenv("HOME", home.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

}  // namespace
}  // namespace platform
