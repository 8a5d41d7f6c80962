// The variables through the C runtime, the same on every host.
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> environment_value(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

std::optional<std::string> environment_entry(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<SecretText> take_environment_secret(const char* name) {
  char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  std::optional<SecretText> secret;
  if (*value != '\0') secret.emplace(std::string(value));
  // The bytes are writable where the runtime keeps them: wipe them before the
  // variable goes.
  volatile char* p = value;
  for (std::size_t i = 0; p[i] != '\0'; ++i) p[i] = 0;
  remove_environment_entry(name);
  return secret;
}

}  // namespace platform
