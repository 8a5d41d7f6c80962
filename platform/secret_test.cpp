#include "platform/secret.h"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform {
namespace {

// In a child, so the test program itself stays as it was.
TEST(KeepSecretsOutOfDumps, MarksTheProcessNotDumpableWithoutCores) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit core {};
    ::getrlimit(RLIMIT_CORE, &core);
    const rlim_t hard = core.rlim_max;
    int failed = keep_secrets_out_of_dumps() ? 0 : 1;
    if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) failed |= 2;
    if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0) failed |= 4;
    if (core.rlim_max != hard) failed |= 8;  // the hard limit is left for the programs it starts
    ::_exit(failed);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace platform
