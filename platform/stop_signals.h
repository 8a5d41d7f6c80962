// platform/stop_signals.h - a server's orderly stop on SIGINT and SIGTERM.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Made on the main thread before any other thread starts: it blocks SIGINT
// and SIGTERM there, every later thread inherits the block, and only the
// watcher started by watch() takes the two signals.
class StopSignals {
 public:
  StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;
  ~StopSignals();

  // Starts the watcher: at either signal it calls `on_stop` and ends.
  void watch(std::function<void()> on_stop);
  // Ends the watcher and waits for it; when no signal came, it ends without
  // calling `on_stop`. The destructor does it too.
  void finish();

 private:
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace platform
