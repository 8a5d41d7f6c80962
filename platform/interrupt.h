// platform/interrupt.h - Ctrl+C (SIGINT).
//
// By default Ctrl+C ends the process, except while a table prints
// (BreakHandler). A console at a terminal takes it over for good
// (take_interrupts); what a press does then depends on what the console is
// doing, as the scopes below say:
//
//   reading a statement line (LineInterrupts)  the line is given up;
//   a table printing (BreakHandler)            the display stops; at a page
//                                              pause every press does only that;
//   work with the server (WorkInterrupts)      the pipe being waited on
//                                              (WaitingOn) is cut off at once;
//                                              a second press ends the process;
//   a run of steps (StepInterrupts)            the first press asks the run to
//                                              stop at its next step, a second
//                                              one cuts the wait, a third ends
//                                              the process;
//   anything else (login prompts, ...)         the process ends.
//
// The handler only stores atomics and interrupts the watched pipe. Threads
// other than the main one must not take the signal: start them inside an
// InterruptsBlocked scope.
#pragma once

#include <atomic>
#include <memory>

namespace platform {

class BytePipe;

// From now on Ctrl+C does what the scopes say. Call once, from the main
// thread, when standard input is a terminal. Ignored Ctrl+C stays ignored.
void take_interrupts();
bool interrupts_taken();

// While a BreakHandler lives, Ctrl+C sets the flag (the printing loop polls
// it). Without take_interrupts it installs the handler for its life and puts
// the previous disposition back when destroyed. One at a time.
class BreakHandler {
 public:
  explicit BreakHandler(std::atomic<bool>& flag);
  ~BreakHandler();
  BreakHandler(const BreakHandler&) = delete;
  BreakHandler& operator=(const BreakHandler&) = delete;

 private:
  bool installed_ = false;
};

// A page pause waiting for its key: Ctrl+C only stops the display there.
class PauseInterrupts {
 public:
  PauseInterrupts();
  ~PauseInterrupts();
  PauseInterrupts(const PauseInterrupts&) = delete;
  PauseInterrupts& operator=(const PauseInterrupts&) = delete;
};

// Reading one statement line at the prompt.
class LineInterrupts {
 public:
  LineInterrupts();
  ~LineInterrupts();
  LineInterrupts(const LineInterrupts&) = delete;
  LineInterrupts& operator=(const LineInterrupts&) = delete;

 private:
  int previous_;
};
// True once (then false) when Ctrl+C was pressed during the line being read.
bool take_line_interrupt();

// Ctrl+C has its default effect for the scope (the process ends).
class DefaultInterrupts {
 public:
  DefaultInterrupts();
  ~DefaultInterrupts();
  DefaultInterrupts(const DefaultInterrupts&) = delete;
  DefaultInterrupts& operator=(const DefaultInterrupts&) = delete;

 private:
  int previous_;
};

// Work with the server: a statement, a login, a reconnect. The outermost scope
// starts with no press counted; nested ones change nothing.
class WorkInterrupts {
 public:
  WorkInterrupts();
  ~WorkInterrupts();
  WorkInterrupts(const WorkInterrupts&) = delete;
  WorkInterrupts& operator=(const WorkInterrupts&) = delete;

 private:
  int previous_;
};

// A run of statements, pieces or chunks (script files, a load, an export):
// work whose first press only asks it to stop at its next step.
class StepInterrupts {
 public:
  StepInterrupts();
  ~StepInterrupts();
  StepInterrupts(const StepInterrupts&) = delete;
  StepInterrupts& operator=(const StepInterrupts&) = delete;

 private:
  WorkInterrupts work_;
  bool outer_;
};
// True when a press asked the run of steps to stop.
bool stop_requested();

// The pipe the main thread waits on for this scope. A press that cuts is
// carried out on it at once (also when it came before the scope began); it
// must outlive the scope. On other threads it does nothing.
class WaitingOn {
 public:
  explicit WaitingOn(BytePipe* pipe);
  ~WaitingOn();
  WaitingOn(const WaitingOn&) = delete;
  WaitingOn& operator=(const WaitingOn&) = delete;

 private:
  bool active_;
  BytePipe* previous_ = nullptr;
};

// True when a press has cut the work in progress (its connection must not be
// used any more), asked on the main thread inside that work. Stays true until
// the next outermost work begins.
bool interrupt_cut();

// Blocks SIGINT in this thread for the scope, so that threads started inside
// it never take the signal. (On Windows Ctrl+C comes on a thread of its own
// and the scope changes nothing.)
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  struct Saved;  // the thread's signal mask before the scope
  std::unique_ptr<Saved> saved_;
};

}  // namespace platform
