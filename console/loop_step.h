// console/loop_step.h - what a console command asks of the statement loop.
#pragma once

namespace console {

// Commands return instead of ending the process themselves, so every path stays
// testable; the entry point turns the end into the exit status.
enum class LoopStep {
  next_prompt,
  end_process,      // EXIT, SET NUM_SIZE above 38, the end of the input: status 0
  login_abandoned,  // the input ended inside a login dialogue: status 1
  login_failed,     // a LOGIN failed with input that is not a terminal: status 2
  end_unfinished    // SET NUM_SIZE above 38 in a script: status 3, the rest never ran
};

}  // namespace console
