// server/demo.h - the demo database DEMO and its sample tables.
#pragma once

#include <string>

#include "server/databases.h"

namespace server {

// Creates DEMO anew (an existing one is replaced). False with a reason.
bool init_demo_database(const DataDirectory& data, std::string& error);

}  // namespace server
