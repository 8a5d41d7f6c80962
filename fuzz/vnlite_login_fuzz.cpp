// vnlite's login text parser: any text the client may send before it is
// known who it is. Keys, quotes, values that contain other keys' texts.
#include <cstdint>
#include <string_view>

#include "server/login_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)server::login_text_complete(text);
  if (auto fields = server::parse_login_text(text)) {
    // What was parsed must come from the text itself.
    if (fields->database.size() > size || fields->user.size() > size || fields->password.size() > size) __builtin_trap();
  }
  return 0;
}
