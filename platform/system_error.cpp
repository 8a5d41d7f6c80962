#include "platform/system_error.h"

#include <cstring>

namespace platform {

std::string error_text(int errno_value) { return std::strerror(errno_value); }

std::string openssl_system_error_text(int code) { return std::strerror(code); }

}  // namespace platform
