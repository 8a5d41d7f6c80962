#include "present/display.h"

namespace present {

std::atomic<bool> display_cancel{false};

}  // namespace present
