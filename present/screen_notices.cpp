#include "present/screen_notices.h"

#include <string>

#include "platform/control_text.h"

namespace present {

void ScreenNotices::server_text(std::string_view text) { out_.printf("%s\r\n", out_.shown(text).c_str()); }

// The system's own text, with a bare line feed.
void ScreenNotices::no_return_value() { out_.printf("function return NONE\n"); }

void ScreenNotices::note(std::string_view text) { out_.write(text); }

void ScreenNotices::debug_output(std::string_view chunk) {
  const platform::ControlEscape escape = out_.terminal().text_escape();
  if (chunk.empty()) return;
  if (escape == platform::ControlEscape::none) {
    out_.write(chunk);
    out_.flush();
    return;
  }
  std::string shown;
  if (held_cr_) {
    held_cr_ = false;
    if (chunk.front() == '\n') {
      shown += "\r\n";
      chunk.remove_prefix(1);
    } else {
      platform::append_escaped(shown, "\r", escape);
    }
  }
  if (!chunk.empty() && chunk.back() == '\r') {
    held_cr_ = true;
    chunk.remove_suffix(1);
  }
  std::size_t at = 0;
  while (at < chunk.size()) {
    std::size_t end = chunk.find("\r\n", at);
    if (end == std::string_view::npos) end = chunk.size();
    platform::append_escaped(shown, chunk.substr(at, end - at), escape);
    if (end == chunk.size()) break;
    shown += "\r\n";
    at = end + 2;
  }
  if (!shown.empty()) {
    out_.write(shown);
    out_.flush();
  }
}

void ScreenNotices::debug_output_end() {
  if (!held_cr_) return;
  held_cr_ = false;
  out_.write(platform::escaped("\r", out_.terminal().text_escape()));
  out_.flush();
}

void ScreenNotices::flush() { out_.flush(); }

}  // namespace present
