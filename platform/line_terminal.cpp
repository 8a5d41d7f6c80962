#include "platform/line_terminal.h"

#include <cstdlib>
#include <optional>

#include "platform/interrupt.h"

namespace platform {

namespace {

// Output not going to a terminal is written once this much has gathered (or
// at the next flush).
constexpr std::size_t gather_output_up_to = 64 * 1024;

}  // namespace

void LineTerminal::remember(std::string_view entry) {
  if (editor_ != nullptr) editor_->remember(entry);
}

void LineTerminal::set_completer(Completer completer) {
  if (editor_ != nullptr) editor_->set_completer(std::move(completer));
}

void LineTerminal::drop_line_rest() {
  while (line_pos_ < line_.size()) {
    if (line_[line_pos_++] == '\n') return;
  }
}

int LineTerminal::read_edited_char() {
  // The text after the last line end on the screen becomes the editor's prompt,
  // so that editing redraws it correctly.
  std::string prompt;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    prompt.swap(pending_);
  }
  std::optional<std::string> got = editor_->read_line(prompt);
  if (!got) {
    if (take_line_interrupt()) {
      // Shown as the terminal's own reader shows it; the next prompt starts
      // on a line of its own.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        terminal_write_all(out_fd_, "^C", 2);
      }
      line_.clear();
      line_pos_ = 0;
      return read_interrupted;
    }
    return -1;
  }
  line_ = std::move(*got);
  line_pos_ = 0;
  return static_cast<unsigned char>(line_[line_pos_++]);
}

int LineTerminal::read_piped_key() {
  if (line_pos_ >= line_.size() && !fill_from_stdin()) return -1;
  int c = static_cast<unsigned char>(line_[line_pos_++]);
  if (c == '\r') {
    if (line_pos_ >= line_.size()) fill_from_stdin();
    if (line_pos_ < line_.size() && line_[line_pos_] == '\n') ++line_pos_;
  }
  return map_plain(c);
}

bool LineTerminal::fill_from_stdin() {
  line_.resize(65536);
  const long r = terminal_read_some(in_fd_, line_.data(), line_.size());
  if (r > 0) {
    line_.resize(static_cast<std::size_t>(r));
    line_pos_ = 0;
    return true;
  }
  line_.clear();
  line_pos_ = 0;
  return false;
}

void LineTerminal::write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (editor_ == nullptr) {
    if (out_terminal_) {
      terminal_write_all(out_fd_, bytes.data(), bytes.size());
      return;
    }
    // Output to a file or a pipe is gathered and written in larger pieces:
    // before the console waits for input or for the server (flush), and
    // whenever a good amount has gathered.
    pending_.append(bytes);
    if (pending_.size() >= gather_output_up_to) flush_pending_locked();
    return;
  }
  std::size_t last = bytes.rfind('\n');
  if (last == std::string_view::npos) {
    pending_.append(bytes);
    return;
  }
  flush_pending_locked();
  terminal_write_all(out_fd_, bytes.data(), last + 1);
  pending_.assign(bytes.substr(last + 1));
}

void LineTerminal::write_rows(std::string_view bytes) {
  if (rows_fd_ == out_fd_) return write(bytes);
  // The text written before the rows (a message that came among them) leaves
  // first, so the two streams keep their order where they meet (2>&1). Only
  // the main thread writes rows, and the table printer hands them over in
  // large pieces.
  flush_pending();
  terminal_write_all(rows_fd_, bytes.data(), bytes.size());
}

int LineTerminal::run_shell(const std::string& command) {
  flush_pending();
  return std::system(command.c_str());
}

void LineTerminal::flush_pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  flush_pending_locked();
}

void LineTerminal::flush_pending_locked() {
  if (pending_.empty()) return;
  terminal_write_all(out_fd_, pending_.data(), pending_.size());
  pending_.clear();
}

void LineTerminal::drop_pending() {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.clear();
}

}  // namespace platform
