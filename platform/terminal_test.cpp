// The key mode on a real (pseudo) terminal: a signal or an exit during a key
// hold leaves the terminal echoing again.
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/terminal_modes.h"

namespace platform {
namespace {

bool echoing(int fd) {
  termios mode{};
  EXPECT_EQ(tcgetattr(fd, &mode), 0);
  return (mode.c_lflag & ECHO) != 0 && (mode.c_lflag & ICANON) != 0;
}

// A child process that holds the key mode on the pseudo-terminal, says so on
// `ready`, waits for a byte on `go`, then does `ending` (raise a signal, or exit).
struct Child {
  int master = -1, slave = -1;
  int ready[2], go[2];
  pid_t pid = -1;

  explicit Child(int signal_number) {
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    pid = fork();
    if (pid != 0) {
      // Only the child writes `ready` and reads `go`: a child that dies early
      // then shows as the end of `ready` instead of a wait for ever.
      close(ready[1]);
      close(go[0]);
      ready[1] = go[0] = -1;
      return;
    }
    // A group of its own whose parent is in another group of the session: never
    // orphaned, so a stop signal stops it however the tests were started.
    setpgid(0, 0);
    // A shell may have started the tests with some signals ignored; the rescue
    // is for signals left at their default.
    if (signal_number != 0) ::signal(signal_number, SIG_DFL);
    std::unique_ptr<Terminal> terminal = make_terminal_on(slave, slave, system_terminal_modes());
    {
      KeyHold hold(*terminal);
      char byte = 'h';
      for (;;) {
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 1) _exit(90);
        if (byte == 'e') std::exit(7);  // exit handlers run, the hold's destructor does not
        if (byte == 'q') break;         // leave the hold normally
        raise(signal_number);           // a stop returns here once continued
        byte = 'c';
      }
    }
    _exit(0);
  }
  ~Child() {
    for (int fd : {master, slave, ready[0], ready[1], go[0], go[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  bool wait_ready() {
    char byte;
    return read(ready[0], &byte, 1) == 1;
  }
  void send(char byte) { EXPECT_EQ(write(go[1], &byte, 1), 1); }
  // The status once the child has ended (or stopped, with WUNTRACED); a child
  // that does neither within 20 seconds is killed and the test fails.
  int wait(int options = 0) {
    int status = 0;
    for (int i = 0; i < 2000; ++i) {
      const pid_t got = waitpid(pid, &status, options | WNOHANG);
      if (got == pid) return status;
      if (got < 0) break;
      usleep(10000);
    }
    ADD_FAILURE() << "the child neither ended nor stopped";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return status;
  }
};

TEST(KeyHold, ASignalOrExitThatEndsTheProcessGivesTheTerminalItsEchoBack) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, 0}) {
    SCOPED_TRACE(sig == 0 ? "exit" : strsignal(sig));
    Child child(sig);
    ASSERT_TRUE(child.wait_ready());
    EXPECT_FALSE(echoing(child.slave));
    child.send(sig == 0 ? 'e' : 's');
    const int status = child.wait();
    if (sig == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
    }
    EXPECT_TRUE(echoing(child.slave));
  }
}

TEST(KeyHold, AStopGivesTheEchoBackAndContinuingTakesTheKeyModeAgain) {
  Child child(SIGTSTP);
  ASSERT_TRUE(child.wait_ready());
  child.send('s');
  EXPECT_TRUE(WIFSTOPPED(child.wait(WUNTRACED)));
  EXPECT_TRUE(echoing(child.slave));
  kill(child.pid, SIGCONT);
  ASSERT_TRUE(child.wait_ready());
  EXPECT_FALSE(echoing(child.slave));
  child.send('q');
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(echoing(child.slave));
}

// A pipe holding a script's next line, for a terminal's standard input.
int piped_line() {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], "select 42;\n", 11), 11);
  close(fds[1]);
  return fds[0];
}

TEST(PauseKey, NeverTakesPipedInputAndNeedsATerminalForOutput) {
  // Output to a pipe: nobody sees a pause, so there is none, and the input a
  // script pipes in stays whole for the lines that follow.
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const int in = piped_line();
  {
    std::unique_ptr<Terminal> terminal = make_terminal_on(in, out[1], system_terminal_modes());
    EXPECT_EQ(terminal->read_pause_key(), no_pause_key);
    EXPECT_EQ(terminal->read_char(), 's');
  }
  close(in);
  close(out[0]);
  close(out[1]);
  // Output to a terminal, input from a pipe: the key would come from the
  // controlling terminal; a process of a session of its own has none, so
  // there is no pause either.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int child_in = piped_line();
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    std::unique_ptr<Terminal> terminal = make_terminal_on(child_in, slave, system_terminal_modes());
    const bool ok = terminal->read_pause_key() == no_pause_key && terminal->read_char() == 's';
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(child_in);
  close(master);
  close(slave);
}

}  // namespace
}  // namespace platform
