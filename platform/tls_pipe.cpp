#include "platform/tls_pipe.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>

namespace platform {

namespace {

// The record type of an alert, in clear in every record header up to TLS 1.2
// and in NTLS. While no request is outstanding a server sends one only to end
// the session (close_notify, or a fatal alert before it closes). TLS 1.3
// hides alerts inside application records; there the end of file that
// follows them is what shows.
constexpr int alert_record = 21;

// One call of the TLS library takes an int count.
int clamp_count(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, 1 << 30)); }

// A BIO that moves TLS records through a byte pipe, which it borrows.
int pipe_bio_write(BIO* bio, const char* data, std::size_t n, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  long w = static_cast<BytePipe*>(BIO_get_data(bio))->write_some(data, n);
  if (w <= 0) return 0;
  *written = static_cast<std::size_t>(w);
  return 1;
}

int pipe_bio_read(BIO* bio, char* data, std::size_t n, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  long r = static_cast<BytePipe*>(BIO_get_data(bio))->read_some(data, n);
  if (r <= 0) return 0;
  *read = static_cast<std::size_t>(r);
  return 1;
}

long pipe_bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int pipe_bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* pipe_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "byte pipe");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, pipe_bio_write);
      BIO_meth_set_read_ex(m, pipe_bio_read);
      BIO_meth_set_ctrl(m, pipe_bio_ctrl);
      BIO_meth_set_create(m, pipe_bio_create);
    }
    return m;
  }();
  return method;
}

}  // namespace

bool record_session_ended(BytePipe& inner) { return inner.peer_closed() || inner.peek_byte() == alert_record; }

TlsPipe::~TlsPipe() { SSL_free(ssl_); }

long TlsPipe::write_some(const void* bytes, std::size_t n) {
  if (closed_) return -1;
  int w = SSL_write(ssl_, bytes, clamp_count(n));
  if (w <= 0) {
    refused_ = SSL_get_error(ssl_, w) == SSL_ERROR_SSL;
    ERR_clear_error();
  }
  return w;
}

long TlsPipe::read_some(void* buffer, std::size_t n) {
  if (closed_) return -1;
  int r = SSL_read(ssl_, buffer, clamp_count(n));
  if (r <= 0) {
    refused_ = SSL_get_error(ssl_, r) == SSL_ERROR_SSL;
    ERR_clear_error();
  }
  return r;
}

bool TlsPipe::wait_readable(int timeout_ms) { return SSL_pending(ssl_) > 0 || inner_->wait_readable(timeout_ms); }

void TlsPipe::close() {
  closed_ = true;
  inner_->close();
}

bool TlsPipe::peer_closed() { return closed_ || record_session_ended(*inner_); }

bool TlsPipe::readable_now() const { return SSL_pending(ssl_) > 0 || inner_->readable_now(); }

std::unique_ptr<TlsPipe> tls_handshake(SSL_CTX* context, TlsRole role, std::unique_ptr<BytePipe>& inner,
                                       TlsFailure& failed, TlsHandshakeWhy* why) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) {
    ERR_clear_error();
    failed = TlsFailure::session;
    return nullptr;
  }
  BIO* bio = BIO_new(pipe_bio_method());
  if (bio == nullptr) {
    SSL_free(ssl);
    ERR_clear_error();
    failed = TlsFailure::bind;
    return nullptr;
  }
  BIO_set_data(bio, inner.get());
  SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here
  const int done = role == TlsRole::client ? SSL_connect(ssl) : SSL_accept(ssl);
  if (done != 1 && why != nullptr) {
    const long verdict = SSL_get_verify_result(ssl);
    if (verdict != X509_V_OK) {
      why->peer_certificate_refused = true;
      why->text = X509_verify_cert_error_string(verdict);
    } else if (const unsigned long code = ERR_peek_error(); code != 0) {
      const char* reason = ERR_reason_error_string(code);
      why->text = reason != nullptr ? reason : "error " + std::to_string(code);
    } else {
      why->text = "the connection ended during the handshake";
    }
  }
  ERR_clear_error();
  if (done != 1) {
    SSL_free(ssl);
    failed = TlsFailure::handshake;
    return nullptr;
  }
  failed = TlsFailure::none;
  return std::make_unique<TlsPipe>(std::move(inner), ssl);
}

}  // namespace platform
