// server/demo.h - the demo database DEMO and its sample tables.
#pragma once

#include "platform/result.h"
#include "server/databases.h"

namespace server {

// Creates DEMO anew (an existing one is replaced).
platform::Status init_demo_database(const DataDirectory& data);

}  // namespace server
