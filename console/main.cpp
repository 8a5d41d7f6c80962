#include "console/console.h"

int main(int argc, char** argv) {
  std::unique_ptr<platform::Terminal> terminal = platform::make_process_terminal();
  return console::run_console(*terminal, argc, argv);
}
