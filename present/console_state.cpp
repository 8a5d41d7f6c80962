#include "present/console_state.h"

namespace present {

std::atomic<bool> display_cancel{false};

}  // namespace present
