// Windows: Ctrl+C reaches the console through SetConsoleCtrlHandler, on a
// thread the system starts for it, with the same scopes as on Linux. Ending
// "as if nobody handled it" ends the process with STATUS_CONTROL_C_EXIT, the
// status the system's default handler gives.
#include "platform/interrupt.h"

#include <windows.h>

#include "platform/byte_pipe.h"
#include "platform/interrupt_state.h"
#include "platform/terminal_exit.h"
#include "platform/win/console_control.h"

namespace platform {

using namespace interrupt_state;

namespace {

std::atomic<DWORD> main_thread{0};  // written before `taken` is set

// Ends the process as the system's default handler would, with its exit
// status (wine's own default ends it with 0).
BOOL end_as_default() {
  put_back_terminal_for_exit();
  ExitProcess(STATUS_CONTROL_C_EXIT);
  return TRUE;
}

BOOL WINAPI on_control(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;  // Ctrl+Break, closing the window: the default
  switch (take_press()) {
    case Press::line_interrupted:
      wake_console_line_read();
      return TRUE;
    case Press::end_process:
      return end_as_default();
    default:
      return TRUE;
  }
}

}  // namespace

bool interrupt_state::on_main_thread() { return taken.load() && GetCurrentThreadId() == main_thread.load(); }

void deliver_console_interrupt() {
  if (!on_control(CTRL_C_EVENT)) end_as_default();
}

void take_interrupts() {
  if (taken.load()) return;
  main_thread.store(GetCurrentThreadId());
  taken.store(true);
  SetConsoleCtrlHandler(on_control, TRUE);
}

BreakHandler::BreakHandler(std::atomic<bool>& flag) {
  break_flag.store(&flag);
  if (!taken.load()) installed_ = SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

BreakHandler::~BreakHandler() {
  if (installed_) SetConsoleCtrlHandler(on_control, FALSE);
  break_flag.store(nullptr);
}

bool line_interrupt_pending() { return line_interrupted.load(); }

// Ctrl+C never comes on the threads the console starts.
struct InterruptsBlocked::Saved {};
InterruptsBlocked::InterruptsBlocked() = default;
InterruptsBlocked::~InterruptsBlocked() = default;

}  // namespace platform
