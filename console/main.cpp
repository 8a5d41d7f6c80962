#include "client/debug_monitor.h"
#include "console/console.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::Terminal> terminal = platform::make_process_terminal();
  int status = console::run_console(*terminal, argc, argv);
  // A running debug monitor prints through the terminal: end it first.
  client::shutdown_debug_monitor();
  return status;
}
