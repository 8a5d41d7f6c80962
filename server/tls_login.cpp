// The TLS and NTLS logins of vnlite: not available yet, so their greetings are
// refused and the connection closed.
#include "server/secure_modes.h"

namespace server {

struct TlsServer {};
struct NtlsServer {};

std::shared_ptr<const TlsServer> prepare_tls(const ServerOptions&, std::string& error) {
  error = "TLS is not available in this build";
  return nullptr;
}

std::optional<std::string> tls_login(SessionStream&, const TlsServer&) { return std::nullopt; }

std::shared_ptr<const NtlsServer> prepare_ntls(const ServerOptions&, std::string& error) {
  error = "NTLS is not available in this build";
  return nullptr;
}

std::optional<std::string> ntls_login(SessionStream&, const NtlsServer&) { return std::nullopt; }

}  // namespace server
