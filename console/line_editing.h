// console/line_editing.h - the statement loop's side of line editing: one
// history entry per statement, and Tab completion from what the console knows.
// Both reach the terminal through platform::Terminal; a terminal without line
// editing ignores them, so piped input and VNCONSOLE_LINE_EDITING=off see no
// difference at all.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/catalogue_reader.h"
#include "console/name_cache.h"
#include "platform/line_completion.h"
#include "session/console_state.h"

namespace console {

// The lines typed at the prompts of one statement (or command), from a fresh
// prompt to the next one.
class HistoryEntry {
 public:
  void add_line(std::string_view line) { lines_.emplace_back(line); }
  // An over-long line was cut: nothing of this statement is kept.
  void drop() { dropped_ = true; }
  std::string_view first_line() const { return lines_.empty() ? std::string_view() : lines_.front(); }
  // The entry to keep, its lines joined by line feeds, and a fresh start.
  // Nothing for a statement of blank lines only, or whose first line starts
  // with a blank (typed that way so as not to be kept).
  std::optional<std::string> take();

 private:
  std::vector<std::string> lines_;
  bool dropped_ = false;
};

enum class NamesChanged { none, current_database, every_database };

// What a finished statement or command may have changed among the names Tab
// offers. `first_line` is its first line as typed; `buffer_text` is what "/"
// and c/old/new ran.
NamesChanged names_changed_by(std::string_view first_line, std::string_view buffer_text);

class LineEditing {
 public:
  explicit LineEditing(session::ConsoleState& state) : state_(state), catalogue_(state) {}

  // Reads one statement line with Tab completion switched on for it alone:
  // the login prompts, the password entry and page pauses never complete.
  int read_line(std::string& line);
  // A line of the current statement, or an over-long one that drops it.
  void line_read(std::string_view line) { entry_.add_line(line); }
  void line_dropped() { entry_.drop(); }
  // After every turn of the loop: back at a fresh prompt, the statement's lines
  // become one history entry and the names it may have changed are forgotten.
  void turn_ended();

  platform::Completions complete(std::string_view before, std::string_view after);

 private:
  session::ConsoleState& state_;
  NameCache cache_;
  ConnectionCatalogue catalogue_;
  HistoryEntry entry_;
};

}  // namespace console
