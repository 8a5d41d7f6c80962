#include "console/password_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/files.h"

namespace console {
namespace {

TEST(FindPassword, FirstMatchingLineWins) {
  const PasswordKey key{"10.0.0.1", "5138", "SALES", "ann"};
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"exact fields", "10.0.0.1:5138:SALES:ann:pw1\n", "pw1"},
      {"wildcards", "*:*:*:ann:pw2\n", "pw2"},
      {"first match wins", "10.0.0.1:*:*:*:first\n10.0.0.1:5138:SALES:ann:second\n", "first"},
      {"other values are skipped", "10.0.0.2:*:*:*:a\n*:5139:*:*:b\n*:*:sales:*:c\n*:*:*:bob:d\n*:*:*:*:e\n", "e"},
      {"escaped colon and backslash", "*:*:*:ann:p\\:w\\\\d\n", "p:w\\d"},
      {"an unescaped colon stays in the password", "*:*:*:ann:a:b\n", "a:b"},
      {"an escaped star is no wildcard", "\\*:*:*:*:x\n*:*:*:*:y\n", "y"},
      {"comments, empty lines, CRLF", "# *:*:*:*:no\n\r\n\n*:*:*:ann:crlf\r\n", "crlf"},
      {"no line end at the end", "*:*:*:ann:last", "last"},
      {"too few fields", "*:*:*:ann\n*:*:*\n", std::nullopt},
      {"an empty password gives none", "*:*:*:ann:\n*:*:*:*:later\n", std::nullopt},
      {"a long line", std::string(100000, 'h') + ":*:*:*:no\n*:*:*:*:" + std::string(5000, 'p'),
       std::string(5000, 'p')},
      {"nothing", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<platform::SecretText> got = find_password(c.text, key);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->text(), *c.want);
    }
  }
  // A colon inside a key field is escaped too.
  std::optional<platform::SecretText> colon = find_password("*:*:a\\:b:*:pw\n", PasswordKey{"h", "1", "a:b", "u"});
  ASSERT_TRUE(colon);
  EXPECT_EQ(colon->text(), "pw");
}

TEST(PasswordKey, UsesTheHostAsTypedAndThePortAsANumber) {
  client::LoginSettings login;
  login.host = "192.168.001.010";
  login.port = 70000;
  login.database = "db";
  login.user = "u";
  PasswordKey key = password_key_for(login);
  EXPECT_EQ(key.host, "192.168.001.010");
  EXPECT_EQ(key.port, "70000");
  EXPECT_TRUE(find_password("192.168.001.010:70000:db:u:ok\n", key));
  EXPECT_FALSE(find_password("192.168.1.10:70000:db:u:no\n", key));
}

TEST(LookUpPasswordFile, OnlyAPrivateFileIsRead) {
  char pattern[] = "/tmp/passfile-XXXXXX";
  const std::string dir = ::mkdtemp(pattern);
  const std::string path = dir + "/pass";
  ASSERT_TRUE(platform::write_file(path, "*:*:*:*:secret\n"));
  const PasswordKey key{"h", "1", "d", "u"};

  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  PasswordFileLookup ok = look_up_password_file(path, key);
  ASSERT_TRUE(ok.password);
  EXPECT_EQ(ok.password->text(), "secret");
  EXPECT_EQ(ok.warning, "");

  for (mode_t mode : {0640, 0604, 0620}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    PasswordFileLookup shared = look_up_password_file(path, key);
    EXPECT_FALSE(shared.password);
    EXPECT_EQ(shared.warning, "WARNING: password file \"" + path +
                                  "\" has group or world access; it is ignored. Make it private with: chmod 600 " +
                                  path + "\n");
  }

  PasswordFileLookup missing = look_up_password_file(dir + "/none", key);
  EXPECT_FALSE(missing.password);
  EXPECT_EQ(missing.warning, "");

  // A directory, and a pipe that nobody writes to: refused at once, never waited on.
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  for (const std::string& odd : {dir, dir + "/fifo"}) {
    PasswordFileLookup refused = look_up_password_file(odd, key);
    EXPECT_FALSE(refused.password);
    EXPECT_EQ(refused.warning, "WARNING: password file \"" + odd + "\" is not a plain file; it is ignored.\n");
  }

  // A private file that another user owns (and so may change): refused as
  // ssh refuses it. Only root can give a file away.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  if (::chown(path.c_str(), ::geteuid() + 4242, static_cast<gid_t>(-1)) == 0) {
    PasswordFileLookup foreign = look_up_password_file(path, key);
    EXPECT_FALSE(foreign.password);
    EXPECT_EQ(foreign.warning, "WARNING: password file \"" + path + "\" is owned by another user; it is ignored.\n");
    ASSERT_EQ(::chown(path.c_str(), ::geteuid(), static_cast<gid_t>(-1)), 0);
  }

  std::filesystem::resize_file(path, max_password_file_size + 1);  // sparse: costs no disk
  PasswordFileLookup big = look_up_password_file(path, key);
  EXPECT_FALSE(big.password);
  EXPECT_NE(big.warning.find("is larger than"), std::string::npos);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace console
