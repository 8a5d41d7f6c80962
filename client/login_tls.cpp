#include <openssl/crypto.h>

#include <array>
#include <cstring>

#include "client/login_modes.h"
#include "client/tls_link.h"
#include "ntls/session.h"
#include "wire/codes.h"

namespace client {

platform::Result<int> login_tls(Connection& conn, TransportMode mode, const std::string& login_text,
                                Notices& notices) {
  // The login ended before a status came, for no reason of its own to tell.
  const platform::Status no_status = platform::Status::failure("");
  // A refused client certificate shows only after the handshake, with TLS 1.3.
  auto certificate_refused = [&] {
    notices.note("Connect ssl server failed");
    return platform::Status::failure(
        "Login failed: certificate check: the server refused the console's certificate ssl/driver.crt.");
  };
  // Only the context of this login's mode is needed: a TLS login must not
  // depend on the NTLS files, nor the other way round.
  SSL_CTX* tls_context = nullptr;
  std::shared_ptr<const ntls::Context> ntls_context;
  if (mode == TransportMode::tls) {
    platform::Result<SSL_CTX*> made = tls_client_context(notices);
    if (!made) return made.status();
    tls_context = *made;
  } else {
    platform::Result<std::shared_ptr<const ntls::Context>> made = ntls_client_context(notices);
    if (!made) return made.status();
    ntls_context = made.take();
  }

  const char* greeting = mode == TransportMode::tls ? wire::greeting_tls : wire::greeting_ntls;
  if (!conn.link->write_all(greeting, wire::greeting_size)) return no_status;
  char reply[sizeof wire::secure_greeting_answer];  // its meaning is the server's; we only wait for it
  if (!conn.link->read_exact(reply, sizeof reply)) return no_status;

  const char* message = nullptr;
  platform::Result<std::unique_ptr<platform::BytePipe>> secure =
      mode == TransportMode::tls ? tls_connect(tls_context, conn.link, message)
                                 : ntls_connect(std::move(ntls_context), conn.link, message);
  if (!secure) {
    notices.note(message);
    return secure.status();
  }
  conn.link = secure.take();

  // Always the whole zero-filled buffer, however short the text.
  std::array<char, login_buffer_size> login{};
  std::memcpy(login.data(), login_text.data(), std::min(login_text.size(), max_login_text));
  const bool sent = conn.link->write_all(login.data(), login.size());
  OPENSSL_cleanse(login.data(), login.size());
  if (!sent) {
    // A server that refused our certificate may be gone already, its alert
    // still waiting to be read. A failed write means the connection is down,
    // so this read cannot wait.
    unsigned char ignored;
    if (mode == TransportMode::tls) conn.link->read_some(&ignored, 1);
    return tls_refused_by_peer(*conn.link) ? certificate_refused() : no_status;
  }
  // One byte only: anything the server sends after the status stays in the
  // session for the byte layer instead of being dropped with the read.
  unsigned char status = 0;
  if (conn.link->read_some(&status, 1) != 1) {
    // A refused client certificate is a failed handshake to the user, whenever
    // the protocol version lets it show.
    return tls_refused_by_peer(*conn.link) ? certificate_refused() : no_status;
  }
  return static_cast<int>(status);
}

}  // namespace client
