// client/debug_monitor.h - a second connection, in the main connection's
// transport mode, that shows the server's debug output for this user's
// sessions while the console goes on.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "client/connection.h"
#include "client/notices.h"
#include "platform/thread.h"

namespace client {

// One console's debug monitor: at most one monitor thread at a time, always
// joined by its owner (the console's state), never left running.
class DebugMonitor {
 public:
  DebugMonitor() = default;
  DebugMonitor(const DebugMonitor&) = delete;
  DebugMonitor& operator=(const DebugMonitor&) = delete;
  ~DebugMonitor() { stop(); }

  // Starts a monitor when none is watching, otherwise stops the running one.
  // The monitor speaks through `notices`, which must outlive this object or the
  // next stop(), whichever comes first.
  void start_or_stop(const LoginSettings& settings, Notices& notices);

  // Asks a running monitor to end and waits for its thread. The stop shuts the
  // monitor's socket down, so it takes effect at once instead of after the
  // server's next output, and a login still in progress is cut off. Does
  // nothing when no thread is left.
  void stop();

  // True from a start until the monitor has left its watch (tests).
  bool running() const { return watching_.load(); }

 private:
  void run(LoginSettings settings, Notices& notices);
  void set_connection(std::shared_ptr<Connection> conn);

  platform::Thread thread_;
  // Shared with the monitor's thread: its connection (set once logged in,
  // cleared when the monitor ends), the stop request, and whether it still
  // watches. The connection is shared so a stop can shut its socket down
  // without racing the monitor's release of it. It is kept under a mutex:
  // libstdc++'s (version 12) atomic shared_ptr unlocks after a load with a
  // relaxed write, so a later store is not ordered after the load's read, and
  // ThreadSanitizer reports the pair as a race.
  std::mutex connection_mutex_;
  std::shared_ptr<Connection> connection_;  // guarded by connection_mutex_
  // The pipe of the login in progress, so a stop can interrupt a login that
  // waits on a server that does not answer.
  platform::BytePipe* login_pipe_ = nullptr;  // guarded by connection_mutex_
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> watching_{false};
};

}  // namespace client
