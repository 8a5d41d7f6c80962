#include "platform/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <utility>

#include "platform/thread.h"

namespace platform {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

struct StopSignals::Watcher {
  Thread thread;
  pthread_t id{};
  std::atomic<bool> started{false};    // once `id` is set
  std::atomic<bool> finishing{false};  // the signal is finish()'s own
};

StopSignals::StopSignals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignals::~StopSignals() { finish(); }

void StopSignals::watch(std::function<void()> on_stop) {
  auto watcher = std::make_unique<Watcher>();
  Watcher& w = *watcher;
  w.thread = Thread([&w, on_stop = std::move(on_stop)] {
    w.id = pthread_self();
    w.started.store(true);
    w.started.notify_one();
    const sigset_t set = stop_set();
    int sig = 0;
    sigwait(&set, &sig);
    if (sig != 0 && !w.finishing.load()) on_stop();
  });
  w.started.wait(false);
  watcher_ = std::move(watcher);
}

void StopSignals::finish() {
  if (!watcher_) return;
  watcher_->finishing.store(true);
  pthread_kill(watcher_->id, SIGTERM);
  watcher_->thread.join();
  watcher_.reset();
}

}  // namespace platform
