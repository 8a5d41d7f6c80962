// present/display.h - what printing a reply needs of the console: its
// terminal and output (with the client's notices), the settings, the row format, DESC's mode, the failure
// flag and the clock. session::ConsoleState is a Display with the session
// added, so every present/ function takes the console's state as it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/clock.h"
#include "platform/terminal.h"
#include "present/screen_notices.h"
#include "present/settings.h"

namespace present {

struct Display {
  explicit Display(platform::Terminal& terminal) : terminal(terminal), out(terminal) {}
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;

  platform::Terminal& terminal;
  platform::Out out;
  // Where the client's texts go (the "M" texts among rows, the login steps').
  ScreenNotices notices{out};

  ConsoleSettings settings;
  RowFormat row_format = RowFormat::table;
  // Set by DESC and USE for the statement they send, cleared at every fresh
  // prompt: a row reply then prints as a table description.
  bool describe_mode = false;

  // Scripts can ask for the first failure to end the console. `failed`
  // records that one was reported: a reply with an error or fatal message, a
  // command or statement that could not do its work, a failed login, a
  // connection that could not be restored. Code that reports a failure sets
  // it and returns; the statement loop ends the console when must_stop().
  bool stop_on_error = false;
  bool failed = false;
  bool must_stop() const { return stop_on_error && failed; }

  // The millisecond clock of the timing lines, replaceable by tests so they are exact.
  std::function<std::int64_t()> millis = platform::millis_now;
};

// Set by Ctrl+C while a table prints; polled once per row. One for the
// process, as Ctrl+C is: a single table prints at a time (platform's
// BreakHandler allows one at a time), and the SIGINT handler stores to it,
// hence atomic.
extern std::atomic<bool> display_cancel;

}  // namespace present
