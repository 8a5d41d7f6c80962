#include "console/spool_file.h"

#include "platform/files.h"

namespace console {

bool spool_append(const present::ConsoleSettings& settings, std::string_view bytes) {
  if (!settings.spool_on || !settings.spool_path) return true;
  platform::File file = platform::open_file(*settings.spool_path, "ab");
  if (!file) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

}  // namespace console
