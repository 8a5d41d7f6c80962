#include "present/redirect.h"

namespace present {

bool handle_redirections(ConsoleState&, std::string&) { return false; }

}  // namespace present
