#include "platform/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace platform {

bool keep_secrets_out_of_dumps() {
  const bool not_dumpable = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  // The soft limit only: the programs the console starts (an editor) may
  // raise theirs again.
  struct rlimit core {};
  bool no_core = ::getrlimit(RLIMIT_CORE, &core) == 0;
  core.rlim_cur = 0;
  no_core = no_core && ::setrlimit(RLIMIT_CORE, &core) == 0;
  return not_dumpable && no_core;
}

}  // namespace platform
