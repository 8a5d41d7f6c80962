#include "server/debug_pipe.h"

#include "platform/ascii_words.h"
#include "platform/wait.h"
#include "server/words.h"

namespace server {

namespace {
constexpr std::size_t max_statement_shown = 300;

void append_flat(std::string& out, std::string_view text) {
  // One line per statement: line breaks and other control bytes become blanks.
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20) ? ' ' : c;
}
}  // namespace

std::string format_report_line(const StatementReport& r) {
  std::string line = "[session " + std::to_string(r.session_id) + "] ";
  std::string_view statement = trim_statement_end(r.statement);
  bool cut = statement.size() > max_statement_shown;
  append_flat(line, statement.substr(0, max_statement_shown));
  if (cut) line += "...";
  if (r.param_count > 0) line += " (" + std::to_string(r.param_count) + " parameters)";
  if (r.ok) {
    line += " -> ok, " + std::to_string(r.rows) + " rows";
  } else {
    line += " -> error: ";
    append_flat(line, r.message.substr(0, max_statement_shown));
  }
  line += ", " + std::to_string(r.elapsed_ms) + " ms\r\n";
  return line;
}

void WatchQueue::push(std::string_view line) {
  {
    std::lock_guard lock(mutex_);
    if (waiting_.size() + line.size() > max_waiting) return;
    waiting_.append(line);
  }
  ready_.notify_one();
}

std::string WatchQueue::take(int timeout_ms) {
  std::unique_lock lock(mutex_);
  platform::wait_for_millis(ready_, lock, timeout_ms, [this] { return !waiting_.empty(); });
  std::string lines;
  lines.swap(waiting_);
  return lines;
}

std::uint64_t DebugHub::add(std::string_view user, std::uint64_t session_id, std::shared_ptr<WatchQueue> queue) {
  std::lock_guard lock(mutex_);
  std::uint64_t handle = next_handle_++;
  list_.push_back(Watcher{handle, std::string(user), session_id, std::move(queue)});
  watchers_.store(static_cast<int>(list_.size()));
  return handle;
}

void DebugHub::remove(std::uint64_t handle) {
  std::lock_guard lock(mutex_);
  list_.remove_if([&](const Watcher& w) { return w.handle == handle; });
  watchers_.store(static_cast<int>(list_.size()));
}

void DebugHub::report(const StatementReport& r) {
  if (!anyone_watching()) return;
  std::string line;
  std::lock_guard lock(mutex_);
  for (const Watcher& w : list_) {
    if (w.session_id == r.session_id || !platform::iequals(w.user, r.user)) continue;
    if (line.empty()) line = format_report_line(r);
    // Never wait for a slow watcher: a line that does not fit is dropped.
    w.queue->push(line);
  }
}

}  // namespace server
