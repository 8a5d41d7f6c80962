// console/completion.h - what Tab completes, given what has been typed so far.
//
// Pure: the server's names and the file system come in through CompletionNames,
// so every decision here can be tested without a terminal or a server. The
// console never parses SQL; this reads just enough of a statement (the words
// before the cursor, the tables it names and their aliases) to pick the kind
// of word that fits.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/line_completion.h"

namespace console {

// Names from outside the console.
class CompletionNames {
 public:
  virtual ~CompletionNames() = default;
  // Tables and views of the current database; empty when they are not known.
  virtual std::vector<std::string> tables() = 0;
  // Columns of a table named as the user wrote it; empty when not known.
  virtual std::vector<std::string> columns(std::string_view table) = 0;
  // Entries of a directory ("" is the working directory) whose names begin
  // with `prefix`; directories carry a "/" at the end.
  virtual std::vector<std::string> files(std::string_view directory, std::string_view prefix) = 0;
};

// The statement as far as it has been typed.
struct TypedStatement {
  std::string_view earlier;  // lines of the pending statement already entered, each with its line feed
  std::string_view before;   // the edited text before the cursor (may hold line feeds)
  std::string_view after;    // the edited text after the cursor
};

platform::Completions complete_input(const TypedStatement& typed, CompletionNames& names);

}  // namespace console
