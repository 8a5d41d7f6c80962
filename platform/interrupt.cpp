#include "platform/interrupt.h"

#include <signal.h>

namespace platform {

namespace {
std::atomic<std::atomic<bool>*> break_flag{nullptr};
struct sigaction previous_action;

void on_break(int) {
  if (std::atomic<bool>* flag = break_flag.load()) flag->store(true);
}
}  // namespace

BreakHandler::BreakHandler(std::atomic<bool>& flag) {
  break_flag.store(&flag);
  struct sigaction action {};
  action.sa_handler = on_break;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, &previous_action);
}

BreakHandler::~BreakHandler() {
  sigaction(SIGINT, &previous_action, nullptr);
  break_flag.store(nullptr);
}

}  // namespace platform
