// What one Ctrl+C after another does under each scope, once the console has
// taken Ctrl+C over. Each case runs in a child process of its own: taking
// Ctrl+C over lasts for the process, and some cases end it.
#include "platform/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "platform/byte_pipe.h"

namespace platform {
namespace {

// A pipe that only counts how often it was interrupted.
class CountingPipe final : public BytePipe {
 public:
  long write_some(const void*, std::size_t n) override { return static_cast<long>(n); }
  long read_some(void*, std::size_t) override { return 0; }
  void interrupt() override { interrupts.fetch_add(1); }
  std::atomic<int> interrupts{0};
};

// Runs `body` in a child with Ctrl+C taken over. Its exit code is the number
// of the first check that failed (0: all held); the wait status is returned.
int in_child(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    take_interrupts();
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

bool ended_by_ctrl_c(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGINT; }
int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

TEST(Interrupts, AtAPromptEachPressGivesUpTheLine) {
  EXPECT_EQ(exit_code(in_child([] {
              LineInterrupts line;
              for (int i = 0; i < 3; ++i) {
                raise(SIGINT);
                if (!take_line_interrupt()) return 1;
                if (take_line_interrupt()) return 2;  // taken once
              }
              return interrupts_taken() ? 0 : 3;
            })),
            0);
}

TEST(Interrupts, WorkIsCutOnceAndASecondPressEndsTheProcess) {
  const int status = in_child([] {
    WorkInterrupts work;
    CountingPipe pipe;
    {
      WaitingOn waiting(&pipe);
      if (interrupt_cut()) return 1;
      raise(SIGINT);
      if (pipe.interrupts.load() != 1 || !interrupt_cut()) return 2;
    }
    // A later wait of the same work is cut before it begins.
    CountingPipe next;
    WaitingOn again(&next);
    if (next.interrupts.load() != 1) return 3;
    raise(SIGINT);
    return 4;
  });
  EXPECT_TRUE(ended_by_ctrl_c(status)) << status;
}

TEST(Interrupts, NewWorkStartsUncut) {
  EXPECT_EQ(exit_code(in_child([] {
              {
                WorkInterrupts work;
                raise(SIGINT);
                if (!interrupt_cut()) return 1;
              }
              WorkInterrupts next;
              CountingPipe pipe;
              WaitingOn waiting(&pipe);
              return interrupt_cut() || pipe.interrupts.load() != 0 ? 2 : 0;
            })),
            0);
}

TEST(Interrupts, StepsStopFirstThenCutThenEndTheProcess) {
  const int status = in_child([] {
    StepInterrupts steps;
    CountingPipe pipe;
    WaitingOn waiting(&pipe);
    raise(SIGINT);
    if (!stop_requested() || interrupt_cut() || pipe.interrupts.load() != 0) return 1;
    raise(SIGINT);
    if (!interrupt_cut() || pipe.interrupts.load() != 1) return 2;
    raise(SIGINT);
    return 3;
  });
  EXPECT_TRUE(ended_by_ctrl_c(status)) << status;
}

TEST(Interrupts, ATableStopsItsDisplayFirstAndAtAPauseOnlyThat) {
  EXPECT_EQ(exit_code(in_child([] {
              WorkInterrupts work;
              std::atomic<bool> display_stop{false};
              CountingPipe pipe;
              WaitingOn waiting(&pipe);
              BreakHandler table(display_stop);
              {
                PauseInterrupts pause;
                raise(SIGINT);
                raise(SIGINT);
                if (!display_stop.load() || interrupt_cut()) return 1;
              }
              display_stop.store(false);
              raise(SIGINT);
              if (!display_stop.load() || interrupt_cut()) return 2;
              raise(SIGINT);  // the display has a stop waiting: this one cuts
              return interrupt_cut() && pipe.interrupts.load() == 1 ? 0 : 3;
            })),
            0);
}

TEST(Interrupts, OutsideAnyScopeAPressEndsTheProcess) {
  EXPECT_TRUE(ended_by_ctrl_c(in_child([] {
    LineInterrupts line;
    {
      DefaultInterrupts prompts;
      raise(SIGINT);
    }
    return 1;
  })));
}

TEST(Interrupts, IgnoredAtStartStaysIgnored) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGINT, SIG_IGN);
    take_interrupts();
    raise(SIGINT);
    _exit(interrupts_taken() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(exit_code(status), 0);
}

}  // namespace
}  // namespace platform
