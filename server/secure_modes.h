// server/secure_modes.h - the greetings other than plain, as seen by vnlite.
//
// The listener reads the first 5 bytes of a connection: "~ssl~" selects the
// own stream cipher, "~tls~" TLS, "gmssl" NTLS; anything else is the start of
// a plain login text and stays in the stream. For a secure greeting the 5
// bytes are consumed, then the mode's login function below runs.
//
// Contract of every *_login function:
//   - it runs the rest of the mode's handshake on `stream`;
//   - on success it leaves the stream ready for the session: TLS/NTLS swap in
//     their session with SessionStream::replace_transport(); the own cipher
//     keys both directions with SessionStream::set_ciphers(), so the login
//     status byte the session sends next is the first byte of the send
//     keystream, and the first request byte the first of the receive one;
//   - it returns the login text (the part that a plain client sends as is),
//     which the session checks exactly as a plain login;
//   - nullopt means the handshake failed: the session closes the connection
//     without a status byte. The function prints nothing and never logs a
//     password.
// The prepare_* functions run once at start, before any session; a failed
// result (with its reason) means the mode is not available and its greeting
// is refused.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/result.h"

namespace server {

struct ServerOptions;
class SessionStream;

// Process-wide state of the own-cipher mode (the 256-bit key pair made at
// start). Defined in own_cipher_login.cpp.
struct OwnCipherServer;
platform::Result<std::shared_ptr<const OwnCipherServer>> prepare_own_cipher(const ServerOptions& options);
std::optional<std::string> own_cipher_login(SessionStream& stream, const OwnCipherServer& mode);

// TLS and NTLS server contexts, made from the files in --tls-dir and
// --ntls-dir. Defined in tls_login.cpp.
struct TlsServer;
platform::Result<std::shared_ptr<const TlsServer>> prepare_tls(const ServerOptions& options);
std::optional<std::string> tls_login(SessionStream& stream, const TlsServer& mode);

struct NtlsServer;
platform::Result<std::shared_ptr<const NtlsServer>> prepare_ntls(const ServerOptions& options);
std::optional<std::string> ntls_login(SessionStream& stream, const NtlsServer& mode);

// What the listener prepared; each pointer is null when its mode is off.
struct SecureModes {
  std::shared_ptr<const OwnCipherServer> own_cipher;
  std::shared_ptr<const TlsServer> tls;
  std::shared_ptr<const NtlsServer> ntls;
};

}  // namespace server
