#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/byte_pipe.h"
#include "platform/interrupt_state.h"
#include "platform/terminal_modes.h"

namespace platform {

using namespace interrupt_state;

namespace {

struct sigaction previous_action;
pthread_t main_thread;  // written before `taken` is set

// The default effect: the process ends as if nobody had handled the signal,
// with the terminal in the mode the user had before.
void end_as_default(int sig) {
  put_back_terminal_for_exit();
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  sigaction(sig, &defaults, nullptr);
  raise(sig);  // delivered as soon as this handler returns
}

void on_interrupt(int sig) {
  const int saved_errno = errno;
  if (take_press() == Press::end_process) end_as_default(sig);
  errno = saved_errno;
}

void install(struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait that cannot be cut through a pipe (a connect, a
  // read of the terminal) returns with EINTR and looks at the state.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, previous);
}

}  // namespace

bool interrupt_state::on_main_thread() { return taken.load() && pthread_equal(pthread_self(), main_thread) != 0; }

void take_interrupts() {
  if (taken.load()) return;
  // A console started with Ctrl+C ignored (in the background) leaves it so.
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) == 0 &&
      current.sa_handler == SIG_IGN) {
    return;
  }
  main_thread = pthread_self();
  taken.store(true);
  install(nullptr);
}

BreakHandler::BreakHandler(std::atomic<bool>& flag) {
  break_flag.store(&flag);
  if (!taken.load()) {
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &previous_action);
    installed_ = true;
  }
}

BreakHandler::~BreakHandler() {
  if (installed_) sigaction(SIGINT, &previous_action, nullptr);
  break_flag.store(nullptr);
}

struct InterruptsBlocked::Saved {
  sigset_t mask;
};

InterruptsBlocked::InterruptsBlocked() : saved_(std::make_unique<Saved>()) {
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &saved_->mask);
}

InterruptsBlocked::~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_->mask, nullptr); }

}  // namespace platform
