// The statement loop on any typed lines: the statement classifiers (refused,
// sent at once, collected until ";" or "/"), c/old/new, DESC names and the
// SET/SHOW/RESET readers, with no server connection behind the console.
//
// Lines that reach outside the process (files, shell, logins, loads, the
// debug monitor) are dropped before the loop sees them, so every run stays in
// memory.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "console/statement_loop.h"
#include "fuzz/fuzz_support.h"
#include "platform/ascii_words.h"
#include "session/console_state.h"

namespace {

class ScriptTerminal final : public platform::Terminal {
 public:
  explicit ScriptTerminal(std::string input) : input_(std::move(input)) {}
  int read_char() override { return pos_ < input_.size() ? static_cast<unsigned char>(input_[pos_++]) : -1; }
  int read_key() override { return read_char(); }
  void drop_line_rest() override {
    while (pos_ < input_.size()) {
      if (input_[pos_++] == '\n') return;
    }
  }
  void write(std::string_view) override {}
  void clear_screen() override {}
  int run_shell(const std::string&) override { return 0; }
  bool interactive() const override { return false; }

 private:
  std::string input_;
  std::size_t pos_ = 0;
};

// A line whose first word opens files, runs programs, logs in or loads.
bool reaches_outside(std::string_view line) {
  std::size_t lead = 0;
  while (lead < line.size() && (line[lead] == ' ' || line[lead] == '\t')) ++lead;
  const std::string_view rest = line.substr(lead);
  if (rest.empty()) return false;
  if (rest[0] == '#' || rest[0] == '@' || rest[0] == '!') return true;
  for (std::string_view word : {"LOGIN", "SPOOL", "SQLLDR", "TABLDR", "EXECFILE", "EDIT", "IMP", "RECONN", "HOST"}) {
    if (platform::istarts_with(rest, word)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string kept;
  std::size_t start = 0;
  while (start < input.size()) {
    std::size_t end = input.find_first_of(std::string_view("\n\0", 2), start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view line = input.substr(start, end - start);
    if (!reaches_outside(line)) {
      kept.append(line);
      kept.push_back('\n');
    }
    start = end + 1;
  }
  ScriptTerminal terminal(std::move(kept));
  session::ConsoleState state(terminal);
  std::size_t handed = 0;
  (void)console::statement_loop(state, [&handed](session::ConsoleState& s) {
    handed += s.buffer.text.size();
  });
  return 0;
}
