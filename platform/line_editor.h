// platform/line_editor.h - libedit at the process's terminal: editing keys,
// Tab completion, history that outlives the session, Ctrl+R search.
// Used by the process terminal only; everything else talks to a Terminal.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/line_completion.h"

namespace platform {

class LineEditor {
 public:
  // An editor on standard input that shows itself on `out` (standard output
  // or standard error), with the history file (if any) read in. Null when
  // libedit cannot be set up.
  static std::unique_ptr<LineEditor> open(std::FILE* out = stdout);
  virtual ~LineEditor() = default;

  // One edited line with its final line feed, after showing `prompt`; nothing
  // at the end of input. A recalled multi-line entry comes back whole, its
  // lines separated by line feeds.
  virtual std::optional<std::string> read_line(const std::string& prompt) = 0;
  // Adds an entry to the history and the history file.
  virtual void remember(std::string_view entry) = 0;
  virtual void set_completer(Completer completer) = 0;
};

}  // namespace platform
