// loader/loader_command.cpp - reading the loader command's parameters.
#include "loader/loader_command.h"

namespace loader {

bool parse_loader_command(client::Connection& /*conn*/, std::string /*line*/, platform::Out& /*out*/) {
  return false;
}

}  // namespace loader
