// The interrupt scopes and the effect of a press, the same on every host; the
// handler that receives the press is the host's (interrupt.cpp).
#include "platform/interrupt.h"
#include "platform/interrupt_state.h"

namespace platform {

using namespace interrupt_state;

Press interrupt_state::take_press() {
  if (std::atomic<bool>* flag = break_flag.load()) {
    // While a table prints a press stops the display. Once the display has a
    // stop waiting (and not at a page pause), a further press is work's.
    if (!taken.load() || at_pause.load() || !flag->exchange(true)) {
      flag->store(true);
      return Press::handled;
    }
  }
  switch (mode.load()) {
    case mode_line:
      line_interrupted.store(true);
      return Press::line_interrupted;
    case mode_work:
      if (step_depth.load() > 0 && !stop_asked.exchange(true)) return Press::handled;
      if (cut.exchange(true)) return Press::end_process;
      if (BytePipe* pipe = watched.load()) pipe->interrupt();
      return Press::handled;
    default:
      return Press::end_process;
  }
}

bool interrupts_taken() { return taken.load(); }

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

}  // namespace platform
