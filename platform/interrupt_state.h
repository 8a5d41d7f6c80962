// platform/interrupt_state.h - what Ctrl+C finds on every host: the scopes in
// force (interrupt.h) and what a press does under them. Only platform's
// interrupt files include it.
#pragma once

#include <atomic>

#include "platform/byte_pipe.h"

namespace platform::interrupt_state {

enum Mode : int { mode_none, mode_line, mode_work };

// Everything the handler reads or writes: lock-free atomics only.
inline std::atomic<bool> taken{false};
inline std::atomic<int> mode{mode_none};
inline std::atomic<std::atomic<bool>*> break_flag{nullptr};
inline std::atomic<bool> at_pause{false};
inline std::atomic<bool> line_interrupted{false};
inline std::atomic<int> step_depth{0};
inline std::atomic<bool> stop_asked{false};
inline std::atomic<bool> cut{false};
inline std::atomic<BytePipe*> watched{nullptr};

// Only the main thread's waits take part: the debug monitor and the loader's
// reply thread read their own pipes. Each host's interrupt.cpp defines it.
bool on_main_thread();

// What is left for the host's handler to do after a press.
enum class Press { handled, line_interrupted, end_process };

// Takes one press: stops a display, marks the line or the work, or says the
// process ends as if nobody had handled it. Atomics only, so a signal handler
// may call it.
Press take_press();

}  // namespace platform::interrupt_state
