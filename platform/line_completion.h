// platform/line_completion.h - what the line editor asks when Tab is pressed.
// The console decides what a word completes to; the editor only edits the line
// and lists the matches.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct CompletionMatch {
  std::string text;        // replaces the word being completed
  std::string label;       // shown when matches are listed; empty shows `text`
  bool ends_word = true;   // a lone match is followed by a blank (not so a directory)
};

struct Completions {
  std::size_t word_start = 0;  // where the word being completed begins in the text before the cursor
  std::vector<CompletionMatch> matches;
  bool literal_tab = false;    // the Tab is typed as it is (indenting a line)
};

// Called on the reading thread with the edited text before and after the
// cursor, while the editor waits for a key; it must not print.
using Completer = std::function<Completions(std::string_view before, std::string_view after)>;

}  // namespace platform
