#include "server/users.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct TempUsers {
  TempUsers() {
    char pattern[] = "/tmp/vnlite_users_XXXXXX";
    if (::mkdtemp(pattern) != nullptr) dir = pattern;
  }
  ~TempUsers() {
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
  std::string dir;
};

// Adding never replaces a password and resetting never adds a user, whoever
// asks and in whatever letter case; a refusal leaves the old password working.
TEST(UserStore, AddsOnlyNewUsersAndResetsOnlyExistingOnes) {
  TempUsers temp;
  ASSERT_FALSE(temp.dir.empty());
  server::UserStore users(temp.dir);
  ASSERT_TRUE(users.add_user("ann", "first-pw", false));
  ASSERT_TRUE(users.add_user("bob", "bob-pw", false));

  struct Case {
    const char* name;
    server::UserChange change;
    bool done;
    const char* error_part;
  };
  const Case cases[] = {
      {"ann", server::UserChange::add_new, false, "exists already"},
      {"ANN", server::UserChange::add_new, false, "exists already"},
      {"carl", server::UserChange::reset_password, false, "there is no user carl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Status added = users.add_user(c.name, "second-pw", false, c.change);
    EXPECT_EQ(added.ok(), c.done);
    EXPECT_NE(added.reason().find(c.error_part), std::string::npos) << added.reason();
  }
  EXPECT_TRUE(users.check_password("ann", "first-pw"));
  EXPECT_FALSE(users.check_password("ann", "second-pw"));
  EXPECT_FALSE(users.find("carl"));

  // The first user became an administrator; a new password keeps that.
  platform::Status reset = users.add_user("Ann", "second-pw", false, server::UserChange::reset_password);
  ASSERT_TRUE(reset) << reset.reason();
  std::optional<server::UserRecord> ann = users.check_password("ann", "second-pw");
  ASSERT_TRUE(ann);
  EXPECT_TRUE(ann->admin);
  EXPECT_FALSE(users.check_password("ann", "first-pw"));
  EXPECT_TRUE(users.check_password("bob", "bob-pw"));  // the others are untouched
}

}  // namespace
