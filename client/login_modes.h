// client/login_modes.h - the secure branches of the login, one file per mode.
// Each runs on a connection whose link is the freshly connected TCP socket and
// gives the login's status byte. The own cipher's gives -1 when the login
// failed before a status came: it has no reason to tell. The TLS one fails
// with the reason when there is one.
#pragma once

#include <string>

#include "client/connection.h"

namespace client {

// Greeting "~ssl~", the public-key step, both keystreams keyed.
int login_own_cipher(Connection& conn, const std::string& login_text, Notices& notices);
// Greeting "~tls~" or "gmssl", the handshake, the 256-byte login buffer; the
// status byte. A certificate or handshake failure's reason is the console's own
// line; a login that ended before a status for no such reason has none.
platform::Result<int> login_tls(Connection& conn, TransportMode mode, const std::string& login_text,
                                Notices& notices);

}  // namespace client
