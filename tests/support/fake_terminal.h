// tests/support/fake_terminal.h - an in-memory terminal: scripted input, captured output.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/terminal.h"

namespace testing_support {

class FakeTerminal final : public platform::Terminal {
 public:
  // `input` feeds read_char; `keys` feeds read_key (when empty, keys come from
  // `input` as a pipe would deliver them).
  explicit FakeTerminal(std::string input = {}, std::vector<int> keys = {})
      : input_(std::move(input)), keys_(std::move(keys)) {}

  int read_char() override {
    if (pos_ >= input_.size()) return -1;
    return static_cast<unsigned char>(input_[pos_++]);
  }
  int read_key() override {
    if (!keys_.empty() || key_pos_ > 0) {
      if (key_pos_ >= keys_.size()) return -1;
      return keys_[key_pos_++];
    }
    if (pos_ >= input_.size()) return -1;
    int c = static_cast<unsigned char>(input_[pos_++]);
    if (c == '\r' && pos_ < input_.size() && input_[pos_] == '\n') ++pos_;
    if (c == '\n' || c == '\r') return platform::key_enter;
    if (c == 127) return platform::key_backspace;
    return c;
  }
  void drop_line_rest() override {
    while (pos_ < input_.size()) {
      if (input_[pos_++] == '\n') return;
    }
  }
  void write(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    output.append(bytes);
  }
  // Result rows for another program land apart from the rest.
  void write_rows(std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(mutex_);
    rows.append(bytes);
  }
  // A copy of the output, safe while another thread (a monitor) writes.
  std::string snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return output;
  }
  void clear_screen() override { ++clears; }
  int run_shell(const std::string& command) override {
    commands.push_back(command);
    return shell_status;
  }
  bool interactive() const override { return interactive_flag; }
  platform::ControlEscape text_escape() const override { return escape; }
  platform::ControlEscape rows_escape() const override { return escape; }
  int columns() const override { return width; }
  void remember(std::string_view entry) override { remembered.emplace_back(entry); }
  void set_completer(platform::Completer completer) override { this->completer = std::move(completer); }

  void add_input(const std::string& more) { input_ += more; }
  std::string take_output() {
    std::string o;
    o.swap(output);
    return o;
  }

  std::string output;
  std::string rows;
  int clears = 0;
  std::vector<std::string> commands;
  int shell_status = 0;
  bool interactive_flag = false;
  // As a terminal would ask for: none as for a pipe unless a test sets it.
  platform::ControlEscape escape = platform::ControlEscape::none;
  int width = 0;  // columns() of the screen; 0: not a terminal
  std::vector<std::string> remembered;  // history entries, as a line-editing terminal would keep them
  platform::Completer completer;        // installed while a statement line is read

 private:
  mutable std::mutex mutex_;
  std::string input_;
  std::size_t pos_ = 0;
  std::vector<int> keys_;
  std::size_t key_pos_ = 0;
};

// Shows \r, \n and other control bytes so a failing comparison is readable.
std::string visible(std::string_view bytes);

}  // namespace testing_support
