// Windows: Ctrl+C reaches the console through SetConsoleCtrlHandler, on a
// thread the system starts for it, with the same scopes as on Linux. Ending
// "as if nobody handled it" ends the process with STATUS_CONTROL_C_EXIT, the
// status the system's default handler gives.
#include "platform/interrupt.h"

#include <windows.h>

#include "platform/byte_pipe.h"
#include "platform/terminal_exit.h"
#include "platform/win/console_control.h"

namespace platform {

namespace {

enum Mode : int { mode_none, mode_line, mode_work };

std::atomic<bool> taken{false};
std::atomic<int> mode{mode_none};
std::atomic<std::atomic<bool>*> break_flag{nullptr};
std::atomic<bool> at_pause{false};
std::atomic<bool> line_interrupted{false};
std::atomic<int> step_depth{0};
std::atomic<bool> stop_asked{false};
std::atomic<bool> cut{false};
std::atomic<BytePipe*> watched{nullptr};
std::atomic<DWORD> main_thread{0};  // written before `taken` is set

bool on_main_thread() { return taken.load() && GetCurrentThreadId() == main_thread.load(); }

// Ends the process as the system's default handler would, with its exit
// status (wine's own default ends it with 0).
BOOL end_as_default() {
  put_back_terminal_for_exit();
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;  // Ctrl+Break, closing the window: the default
  if (std::atomic<bool>* flag = break_flag.load()) {
    if (!taken.load() || at_pause.load() || !flag->exchange(true)) {
      flag->store(true);
      return TRUE;
    }
  }
  switch (mode.load()) {
    case mode_line:
      line_interrupted.store(true);
      wake_console_line_read();
      return TRUE;
    case mode_work:
      if (step_depth.load() > 0 && !stop_asked.exchange(true)) return TRUE;
      if (cut.exchange(true)) return end_as_default();
      if (BytePipe* pipe = watched.load()) pipe->interrupt();
      return TRUE;
    default:
      return end_as_default();
  }
}

}  // namespace

void deliver_console_interrupt() {
  if (!on_control(CTRL_C_EVENT)) end_as_default();
}

void take_interrupts() {
  if (taken.load()) return;
  main_thread.store(GetCurrentThreadId());
  taken.store(true);
  SetConsoleCtrlHandler(on_control, TRUE);
}

bool interrupts_taken() { return taken.load(); }

BreakHandler::BreakHandler(std::atomic<bool>& flag) {
  break_flag.store(&flag);
  if (!taken.load()) installed_ = SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

BreakHandler::~BreakHandler() {
  if (installed_) SetConsoleCtrlHandler(on_control, FALSE);
  break_flag.store(nullptr);
}

PauseInterrupts::PauseInterrupts() { at_pause.store(true); }
PauseInterrupts::~PauseInterrupts() { at_pause.store(false); }

LineInterrupts::LineInterrupts() : previous_(mode.exchange(mode_line)) { line_interrupted.store(false); }
LineInterrupts::~LineInterrupts() { mode.store(previous_); }

bool take_line_interrupt() { return line_interrupted.exchange(false); }
bool line_interrupt_pending() { return line_interrupted.load(); }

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
  if (pipe != nullptr && mode.load() == mode_work && cut.load()) pipe->interrupt();
}

WaitingOn::~WaitingOn() {
  if (active_) watched.store(previous_);
}

bool interrupt_cut() { return on_main_thread() && mode.load() == mode_work && cut.load(); }

// Ctrl+C never comes on the threads the console starts.
struct InterruptsBlocked::Saved {};
InterruptsBlocked::InterruptsBlocked() = default;
InterruptsBlocked::~InterruptsBlocked() = default;

}  // namespace platform
