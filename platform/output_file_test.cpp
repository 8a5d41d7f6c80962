// The system's output files: a refusal the C library only sees when it writes
// out its buffer still makes close() fail, and the two modes of opening.
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"

namespace platform {
namespace {

TEST(OutputFile, ARefusalInsideTheBufferIsReportedByClose) {
  // /dev/full refuses every write; three bytes only reach it at the close.
  std::unique_ptr<OutputFile> full = open_output("/dev/full", OutputMode::replace);
  ASSERT_NE(full, nullptr);
  EXPECT_TRUE(full->write("abc"));
  EXPECT_FALSE(full->close());
}

TEST(OutputFile, ReplaceEmptiesAndUpdateKeepsTheTail) {
  char pattern[] = "/tmp/vnoutput-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, path = dir + "/out";
  ASSERT_TRUE(write_file(path, "0123456789"));
  std::unique_ptr<OutputFile> update = open_output(path, OutputMode::update);
  ASSERT_NE(update, nullptr);
  EXPECT_TRUE(update->seek(0) && update->write("ab") && update->close());
  EXPECT_EQ(read_file(path), "ab23456789");
  std::unique_ptr<OutputFile> replace = open_output(path, OutputMode::replace);
  ASSERT_NE(replace, nullptr);
  EXPECT_TRUE(replace->write("xy") && replace->close());
  EXPECT_EQ(read_file(path), "xy");
  // A file the update makes is its owner's only.
  const std::string fresh = dir + "/fresh";
  ASSERT_NE(open_output(fresh, OutputMode::update), nullptr);
  struct stat st {};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(open_output(dir + "/no/such/dir", OutputMode::replace), nullptr);
  ::unlink(path.c_str());
  ::unlink(fresh.c_str());
  ::rmdir(dir.c_str());
}

TEST(OutputFile, AnOpenerReplacesTheSystemOnlyWhileItsScopeLives) {
  int asked = 0;
  {
    ScopedOutputOpener refuse([&](const std::string&, OutputMode) -> std::unique_ptr<OutputFile> {
      ++asked;
      return nullptr;
    });
    EXPECT_EQ(open_output("/dev/null", OutputMode::replace), nullptr);
  }
  EXPECT_EQ(asked, 1);
  std::unique_ptr<OutputFile> null = open_output("/dev/null", OutputMode::replace);
  ASSERT_NE(null, nullptr);
  EXPECT_TRUE(null->write("x") && null->close());
  EXPECT_EQ(asked, 1);
}

}  // namespace
}  // namespace platform
