// Windows: glibc's words for the errno values the Windows runtime has none
// for, and Windows' error codes as the errno values they stand for.
#include "platform/system_error.h"

#include <windows.h>

#include <cerrno>
#include <cstring>

namespace platform {

std::string error_text(int errno_value) {
  switch (errno_value) {
    case ECONNREFUSED: return "Connection refused";
    case ETIMEDOUT: return "Connection timed out";
    case EHOSTUNREACH: return "No route to host";
    case ENETUNREACH: return "Network is unreachable";
    case ECONNRESET: return "Connection reset by peer";
    case EADDRNOTAVAIL: return "Cannot assign requested address";
    case ENOBUFS: return "No buffer space available";
    default: return std::strerror(errno_value);
  }
}

std::string openssl_system_error_text(int code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return error_text(ENOENT);
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return error_text(EACCES);
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return error_text(ENOMEM);
    default:
      break;
  }
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                 static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r' || words.back() == '.')) words.pop_back();
  return words.empty() ? "system error " + std::to_string(code) : words;
}

}  // namespace platform
