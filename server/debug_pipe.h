// server/debug_pipe.h - sessions that watch what the same user's other
// sessions do.
//
// After "Set debug_pipe on;" has been answered, a plain connection stops
// taking requests and receives raw text lines instead, one per statement run
// by another session of the same login user:
//   "[session 7] select * from t -> ok, 5 rows, 2 ms\r\n"
// Lines carry the statement text (cut to a few hundred bytes), its outcome,
// its row or change count and its elapsed time; never a login text, a
// password or the contents of a parameter (only how many there were).
// A watcher that does not read fast enough loses lines: writers never block.
//
// Lines reach the watcher through its own session's stream (so through its
// TLS, NTLS or own-cipher transport): the reporting sessions only queue them,
// and the watcher's session thread sends them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace server {

struct StatementReport {
  std::uint64_t session_id = 0;
  std::string_view user;       // login user of the reporting session
  std::string_view statement;  // as received
  int param_count = 0;
  bool ok = true;
  std::string_view message;    // the error text when not ok
  std::int64_t rows = 0;       // rows sent, or rows changed
  std::int64_t elapsed_ms = 0;
};

// The lines waiting for one watcher, filled by other sessions' threads and
// emptied by the watcher's own.
class WatchQueue {
 public:
  // Lines beyond this many waiting bytes are dropped.
  static constexpr std::size_t max_waiting = 256 * 1024;
  // Never waits: a line that does not fit is dropped whole.
  void push(std::string_view line);
  // Takes every waiting line, waiting up to timeout_ms for one to come.
  std::string take(int timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::string waiting_;
};

class DebugHub {
 public:
  // Registers a watcher whose lines go to `queue`. Returns a handle for remove().
  std::uint64_t add(std::string_view user, std::uint64_t session_id, std::shared_ptr<WatchQueue> queue);
  void remove(std::uint64_t handle);
  // Cheap when nobody watches.
  bool anyone_watching() const { return watchers_.load(std::memory_order_relaxed) > 0; }
  void report(const StatementReport& report);

 private:
  struct Watcher {
    std::uint64_t handle;
    std::string user;
    std::uint64_t session_id;
    std::shared_ptr<WatchQueue> queue;
  };
  std::mutex mutex_;
  std::list<Watcher> list_;
  std::uint64_t next_handle_ = 1;
  std::atomic<int> watchers_{0};
};

// The line a watcher receives for one report.
std::string format_report_line(const StatementReport& report);

}  // namespace server
