// server/memory_budget.h - how much memory vnlite lets its sessions take.
//
// One budget for the whole server (ServerOptions::memory_budget_mib; by
// default a quarter of the machine's memory, or of the control group's limit
// when one is set). SQLite's heap is held to it by SQLite's hard heap limit:
// a statement that would need more fails with an "E" and leaves everything
// else as it was. The sessions' own large buffers (request values, load
// chunks) are counted against the same budget, and each session may hold at
// most its share (an eighth of the budget) in those buffers and in the rows
// its cursors stand on between fetches. Whatever would go beyond is refused
// with an "E", and the session and the server carry on.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace server {

struct ServerOptions;

class MemoryBudget {
 public:
  // The budget in bytes from the options (or the machine); also sets SQLite's
  // heap limit, which is one for the whole process.
  void apply(const ServerOptions& options);
  std::int64_t total() const { return total_; }
  std::int64_t session_share() const { return total_ / 8; }
  // Takes n bytes of the budget; false (nothing taken) when SQLite's heap and
  // the buffers already taken leave less.
  bool take(std::int64_t n);
  void give_back(std::int64_t n) { used_.fetch_sub(n); }
  // "N MiB", for messages.
  static std::string mib_text(std::int64_t bytes);

 private:
  std::int64_t total_ = std::int64_t{1} << 40;
  std::atomic<std::int64_t> used_{0};
};

// One session's part: what it holds of the budget, within its share.
class SessionMemory {
 public:
  explicit SessionMemory(MemoryBudget& budget) : budget_(budget) {}
  ~SessionMemory() { budget_.give_back(buffers_); }
  SessionMemory(const SessionMemory&) = delete;
  SessionMemory& operator=(const SessionMemory&) = delete;

  // Buffers: counted against the budget and the share.
  bool take(std::int64_t n);
  void give_back(std::int64_t n);
  // Rows cursors stand on: SQLite's heap holds them (its limit counts them);
  // here they count against the share only.
  bool fits_share(std::int64_t more) const { return buffers_ + cursor_rows_ + more <= budget_.session_share(); }
  void set_cursor_rows(std::int64_t bytes) { cursor_rows_ = bytes; }
  const MemoryBudget& budget() const { return budget_; }

 private:
  MemoryBudget& budget_;
  std::int64_t buffers_ = 0;
  std::int64_t cursor_rows_ = 0;
};

}  // namespace server
