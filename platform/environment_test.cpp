#include "platform/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace platform {
namespace {

TEST(TakeEnvironmentSecret, RemovesTheVariableFromTheEnvironment) {
  ASSERT_EQ(::setenv("VN_TEST_SECRET", "s3cret", 1), 0);
  std::optional<SecretText> taken = take_environment_secret("VN_TEST_SECRET");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->text(), "s3cret");
  // Child processes inherit the environment: it must be gone from there.
  EXPECT_EQ(std::getenv("VN_TEST_SECRET"), nullptr);
  EXPECT_FALSE(take_environment_secret("VN_TEST_SECRET"));

  ASSERT_EQ(::setenv("VN_TEST_SECRET", "", 1), 0);
  EXPECT_FALSE(take_environment_secret("VN_TEST_SECRET"));
}

TEST(SecretText, AMoveLeavesNothingBehind) {
  std::string source = "short";  // kept in the string object itself, not on the heap
  const char* bytes = source.data();
  SecretText secret(std::move(source));
  EXPECT_EQ(secret.text(), "short");
  EXPECT_EQ(std::string(bytes, 5), std::string(5, '\0'));
  SecretText moved(std::move(secret));
  EXPECT_EQ(moved.text(), "short");
  EXPECT_TRUE(secret.empty());
}

}  // namespace
}  // namespace platform
