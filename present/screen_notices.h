// present/screen_notices.h - the client's notices as the console shows them:
// the texts go out through `Out` the moment they are told, so an "M" text
// stands between the rows it came among.
#pragma once

#include <string_view>

#include "client/notices.h"
#include "platform/terminal.h"

namespace present {

class ScreenNotices final : public client::Notices {
 public:
  explicit ScreenNotices(platform::Out& out) : out_(out) {}
  ScreenNotices(const ScreenNotices&) = delete;
  ScreenNotices& operator=(const ScreenNotices&) = delete;

  void server_text(std::string_view text) override;
  void no_return_value() override;
  void note(std::string_view text) override;
  // At a terminal the controls in the debug output are shown escaped and only
  // a CR LF pair stays a line end: a CR that ends one piece waits for the
  // next to see whether an LF follows. Each piece is flushed at once.
  void debug_output(std::string_view chunk) override;
  void debug_output_end() override;
  void flush() override;

 private:
  platform::Out& out_;
  bool held_cr_ = false;  // the debug output's last CR, not shown yet
};

}  // namespace present
