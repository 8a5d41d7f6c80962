// client/login_modes.h - the secure branches of the login, one file per mode.
// Each runs on a connection whose link is the freshly connected TCP socket and
// returns the status byte, or -1 when the login failed before a status came.
#pragma once

#include <string>

#include "client/connection.h"

namespace client {

// Greeting "~ssl~", the public-key step, both keystreams keyed.
int login_own_cipher(Connection& conn, const std::string& login_text, Notices& notices);
// Greeting "~tls~" or "gmssl", the handshake, the 256-byte login buffer. A
// certificate or handshake failure puts the console's own line into `why`.
int login_tls(Connection& conn, TransportMode mode, const std::string& login_text, Notices& notices,
              std::string* why = nullptr);

}  // namespace client
