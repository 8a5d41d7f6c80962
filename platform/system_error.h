// platform/system_error.h - the system's words for its error codes, in the
// same words on every host (the Windows runtime knows no words for the socket
// errors, and OpenSSL records Windows' own codes there).
#pragma once

#include <string>

namespace platform {

// An errno value: the C library's, and the ones tcp_connect gives
// ("Connection refused").
std::string error_text(int errno_value);

// The code OpenSSL recorded for a failed system call (ERR_SYSTEM_ERROR):
// an errno value here, GetLastError's code on Windows.
std::string openssl_system_error_text(int code);

}  // namespace platform
