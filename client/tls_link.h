// client/tls_link.h - the TLS and NTLS logins' byte pipes, and the process-wide
// client contexts they are made from.
#pragma once

#include <memory>
#include <string>

#include "client/notices.h"
#include "platform/byte_pipe.h"
#include "platform/result.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace ntls {
class Context;
class Session;
}  // namespace ntls

namespace client {

// The files named below are read under VNCONSOLE_CERT_DIR when it is set and
// not empty, else under the working directory.
//
// The TLS client context: "ssl/ca.crt" as the trust anchor, "ssl/ca.crl" in its
// store with CRL checking on, "ssl/driver.crt" and "ssl/driver.key", peer
// verification on. Built at the first TLS login and kept for the process once
// every step has succeeded; a failed step tells `notices` its message (no line
// end) and fails with the console's own line (the file that could not be
// loaded and the library's reason), and the next login tries again from the
// files. Any thread.
platform::Result<SSL_CTX*> tls_client_context(Notices& notices);

// The NTLS client context: "gmssl/driver-sign.crt", "gmssl/driver-sign.key",
// "gmssl/driver-enc.crt", "gmssl/driver-enc.key", then "gmssl/ca.crt", which
// the server's signing and encryption certificates must chain to. Same rules.
platform::Result<std::shared_ptr<const ntls::Context>> ntls_client_context(Notices& notices);

// True when `link` is a TLS link whose last read failed because the server
// broke off the protocol (an alert) rather than the connection. With TLS 1.3
// the server checks the client certificate after the client has finished its
// handshake, so that refusal first shows at the login's status read.
bool tls_refused_by_peer(const platform::BytePipe& link);

// Drops both contexts, so the next login reads the files again. For tests that
// change the files within one process.
void forget_client_contexts();

// Runs the TLS client handshake over `inner` (a connected link). On success the
// returned link owns `inner` and carries every later byte; on failure `inner`
// is left as it was, `message` names the step that failed (one of the
// console's TLS failure texts) and the reason says what failed in a line of the
// console's own (which certificate check, or the reason).
platform::Result<std::unique_ptr<platform::BytePipe>> tls_connect(SSL_CTX* context,
                                                                  std::unique_ptr<platform::BytePipe>& inner,
                                                                  const char*& message);
platform::Result<std::unique_ptr<platform::BytePipe>> ntls_connect(std::shared_ptr<const ntls::Context> context,
                                                                   std::unique_ptr<platform::BytePipe>& inner,
                                                                   const char*& message);

}  // namespace client
