// Windows: no crash dialog and no error report that could carry the process's
// memory away. A debugger of the same user can still read it, as on Linux.
#include "platform/secret.h"

#include <windows.h>

namespace platform {

bool keep_secrets_out_of_dumps() {
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  return (GetErrorMode() & SEM_NOGPFAULTERRORBOX) != 0;
}

}  // namespace platform
