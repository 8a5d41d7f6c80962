// platform/tls_pipe.h - a TLS session of the TLS library as a byte pipe over
// another byte pipe. The console's TLS login and vnlite's both use it.
#pragma once

#include <memory>
#include <string>

#include "platform/byte_pipe.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace platform {

enum class TlsRole { client, server };
// The step of tls_handshake that failed.
enum class TlsFailure { none, session, bind, handshake };

class TlsPipe final : public BytePipe {
 public:
  TlsPipe(std::unique_ptr<BytePipe> inner, SSL* ssl) : inner_(std::move(inner)), ssl_(ssl) {}
  ~TlsPipe() override;  // frees the session before inner_, which its I/O borrows
  TlsPipe(const TlsPipe&) = delete;
  TlsPipe& operator=(const TlsPipe&) = delete;

  long write_some(const void* bytes, std::size_t n) override;
  long read_some(void* buffer, std::size_t n) override;
  // Decrypted bytes waiting in the session count as readable.
  bool wait_readable(int timeout_ms) override;
  void close() override;
  bool valid() const override { return !closed_ && inner_->valid(); }
  void interrupt() override { inner_->interrupt(); }
  bool peer_closed() override;
  // Decrypted bytes waiting in the session, or wire bytes under it (which may
  // be only part of a record: then the read waits after all).
  bool readable_now() const override;

  // True when the last read or write failed because the peer broke off the
  // protocol (an alert) rather than the connection.
  bool refused() const { return refused_; }
  BytePipe& inner() { return *inner_; }

 private:
  std::unique_ptr<BytePipe> inner_;
  SSL* ssl_;
  bool closed_ = false;
  bool refused_ = false;
};

// Runs the TLS handshake in `role` over `inner` (a connected pipe). On success
// the returned pipe owns `inner` and carries every later byte; on failure it
// is null, `inner` is left as it was and `failed` names the step. The TLS
// library's error queue is left empty either way. A failed handshake puts the
// library's reason into `why` when given: the certificate check's verdict
// when the peer's certificate did not verify, else the first error (an alert
// from the peer, a protocol mismatch).
struct TlsHandshakeWhy {
  bool peer_certificate_refused = false;  // our check of the peer's certificate failed
  std::string text;
};
std::unique_ptr<TlsPipe> tls_handshake(SSL_CTX* context, TlsRole role, std::unique_ptr<BytePipe>& inner,
                                       TlsFailure& failed, TlsHandshakeWhy* why = nullptr);

// Whether the peer has ended a record-layer session (TLS or NTLS) under
// `inner`, seen without taking or deciphering a byte, so both directions'
// cipher states stay in step: the pipe has closed, or an alert record waits.
bool record_session_ended(BytePipe& inner);

}  // namespace platform
