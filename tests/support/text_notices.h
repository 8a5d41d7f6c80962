// tests/support/text_notices.h - client notices collected as one text, in the
// form the console shows them with no escaping: an "M" text and its CR LF,
// "function return NONE\n", each note as told, the debug output as it came.
// Header-only: only test programs that link the client library include it.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "client/notices.h"

namespace testing_support {

class TextNotices final : public client::Notices {
 public:
  void server_text(std::string_view text) override { add(std::string(text) + "\r\n"); }
  void no_return_value() override { add("function return NONE\n"); }
  void note(std::string_view text) override { add(text); }
  void debug_output(std::string_view chunk) override { add(chunk); }
  void debug_output_end() override {}
  void flush() override {}

  // All told so far; safe while another thread (the debug monitor) tells more.
  std::string text() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // The text so far, which is then forgotten.
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::exchange(text_, {});
  }

 private:
  void add(std::string_view piece) {
    std::lock_guard lock(mutex_);
    text_ += piece;
  }
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace testing_support
