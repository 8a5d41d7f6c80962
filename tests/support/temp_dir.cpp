#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/random.h"

namespace testing_support {

std::string make_temp_dir(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    unsigned char bytes[6];
    if (!platform::secure_random_bytes(bytes, sizeof bytes)) break;
    std::string name(prefix);
    for (unsigned char b : bytes) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", b);
      name += hex;
    }
    const std::filesystem::path dir = base / name;
    if (std::filesystem::create_directory(dir, error)) return dir.string();
  }
  ADD_FAILURE() << "cannot make a temporary folder: " << error.message();
  return "";
}

}  // namespace testing_support
