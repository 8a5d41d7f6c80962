#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/byte_pipe.h"
#include "platform/terminal_modes.h"

namespace platform {

namespace {

enum Mode : int { mode_none, mode_line, mode_work };

// Everything the handler reads or writes: lock-free atomics only.
std::atomic<bool> taken{false};
std::atomic<int> mode{mode_none};
std::atomic<std::atomic<bool>*> break_flag{nullptr};
std::atomic<bool> at_pause{false};
std::atomic<bool> line_interrupted{false};
std::atomic<int> step_depth{0};
std::atomic<bool> stop_asked{false};
std::atomic<bool> cut{false};
std::atomic<BytePipe*> watched{nullptr};

struct sigaction previous_action;
pthread_t main_thread;  // written before `taken` is set

// Only the main thread's waits take part: the debug monitor and the loader's
// reply thread read their own pipes.
bool on_main_thread() { return taken.load() && pthread_equal(pthread_self(), main_thread) != 0; }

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
  if (std::atomic<bool>* flag = break_flag.load()) {
    // While a table prints a press stops the display. Once the display has a
    // stop waiting (and not at a page pause), a further press is work's.
    if (!taken.load() || at_pause.load() || !flag->exchange(true)) {
      flag->store(true);
      errno = saved_errno;
      return;
    }
  }
  switch (mode.load()) {
    case mode_line:
      line_interrupted.store(true);
      break;
    case mode_work:
      if (step_depth.load() > 0 && !stop_asked.exchange(true)) break;
      if (cut.exchange(true)) {
        end_as_default(sig);
        break;
      }
      if (BytePipe* pipe = watched.load()) pipe->interrupt();
      break;
    default:
      end_as_default(sig);
      break;
  }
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

bool interrupts_taken() { return taken.load(); }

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

PauseInterrupts::PauseInterrupts() { at_pause.store(true); }
PauseInterrupts::~PauseInterrupts() { at_pause.store(false); }

LineInterrupts::LineInterrupts() : previous_(mode.exchange(mode_line)) { line_interrupted.store(false); }
LineInterrupts::~LineInterrupts() { mode.store(previous_); }

bool take_line_interrupt() { return line_interrupted.exchange(false); }

DefaultInterrupts::DefaultInterrupts() : previous_(mode.exchange(mode_none)) {}
DefaultInterrupts::~DefaultInterrupts() { mode.store(previous_); }

WorkInterrupts::WorkInterrupts() : previous_(mode.load()) {
  if (previous_ == mode_work) return;
  cut.store(false);
  mode.store(mode_work);
}

WorkInterrupts::~WorkInterrupts() { mode.store(previous_); }

StepInterrupts::StepInterrupts() : outer_(step_depth.fetch_add(1) == 0) {
  if (outer_) stop_asked.store(false);
}

StepInterrupts::~StepInterrupts() {
  step_depth.fetch_sub(1);
  if (outer_) stop_asked.store(false);
}

bool stop_requested() { return stop_asked.load(); }

WaitingOn::WaitingOn(BytePipe* pipe) : active_(on_main_thread()) {
  if (!active_) return;
  previous_ = watched.exchange(pipe);
  // A press that came while nothing was watched cuts this wait at once.
  if (pipe != nullptr && mode.load() == mode_work && cut.load()) pipe->interrupt();
}

WaitingOn::~WaitingOn() {
  if (active_) watched.store(previous_);
}

bool interrupt_cut() { return on_main_thread() && mode.load() == mode_work && cut.load(); }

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
