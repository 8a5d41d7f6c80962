#include "console/statement_loop.h"

namespace console {

int statement_loop(present::ConsoleState& state) {
  for (;;) {
    state.out.printf("\r\nSQL> ");
    std::string line;
    int c;
    while ((c = state.terminal.read_char()) >= 0 && c != '\n') line.push_back(static_cast<char>(c));
    if (c < 0) return 0;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == ';')) line.pop_back();
    if (line == "exit" || line == "EXIT") return 0;
  }
}

}  // namespace console
