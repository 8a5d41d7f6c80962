#include "client/tls_link.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "ntls/session.h"

namespace client {

namespace {

// The record type of an alert, in clear in every record header up to TLS 1.2
// and in NTLS. While no request is outstanding a server sends one only to end
// the session (close_notify, or a fatal alert before it closes). TLS 1.3
// hides alerts inside application records; there the end of file that
// follows them is what shows.
constexpr int alert_record = 21;

// Whether the server has ended the session under `inner`, seen without taking
// or deciphering a byte, so both directions' cipher states stay in step.
bool session_ended(Link& inner) { return inner.peer_closed() || inner.peek_byte() == alert_record; }

// ---------------------------------------------------------------- TLS

// A BIO that moves TLS records through a Link, so the TLS session sits on the
// same byte pipe as every other mode. The BIO borrows the Link.
int link_bio_write(BIO* bio, const char* data, std::size_t n, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  long w = static_cast<Link*>(BIO_get_data(bio))->write_some(data, n);
  if (w <= 0) return 0;
  *written = static_cast<std::size_t>(w);
  return 1;
}

int link_bio_read(BIO* bio, char* data, std::size_t n, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  long r = static_cast<Link*>(BIO_get_data(bio))->read_some(data, n);
  if (r <= 0) return 0;
  *read = static_cast<std::size_t>(r);
  return 1;
}

long link_bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int link_bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* link_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vnconsole link");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, link_bio_write);
      BIO_meth_set_read_ex(m, link_bio_read);
      BIO_meth_set_ctrl(m, link_bio_ctrl);
      BIO_meth_set_create(m, link_bio_create);
    }
    return m;
  }();
  return method;
}

class TlsLink final : public Link {
 public:
  TlsLink(std::unique_ptr<Link> inner, SSL* ssl) : inner_(std::move(inner)), ssl_(ssl) {}
  ~TlsLink() override { SSL_free(ssl_); }  // before inner_, which its BIO borrows

  long write_some(const void* bytes, std::size_t n) override {
    if (closed_) return -1;
    int w = SSL_write(ssl_, bytes, static_cast<int>(n));
    if (w <= 0) {
      refused_ = SSL_get_error(ssl_, w) == SSL_ERROR_SSL;
      ERR_clear_error();
    }
    return w;
  }
  long read_some(void* buffer, std::size_t n) override {
    if (closed_) return -1;
    int r = SSL_read(ssl_, buffer, static_cast<int>(n));
    if (r <= 0) {
      refused_ = SSL_get_error(ssl_, r) == SSL_ERROR_SSL;
      ERR_clear_error();
    }
    return r;
  }
  bool refused() const { return refused_; }
  void close() override {
    closed_ = true;
    inner_->close();
  }
  bool valid() const override { return !closed_ && inner_->valid(); }
  void interrupt() override { inner_->interrupt(); }
  bool peer_closed() override { return closed_ || session_ended(*inner_); }
  // Decrypted bytes waiting in the session, or wire bytes on the socket (which
  // may be only part of a record: then the read waits after all).
  bool readable_now() const override { return SSL_pending(ssl_) > 0 || inner_->readable_now(); }

 private:
  std::unique_ptr<Link> inner_;
  SSL* ssl_;
  bool closed_ = false;
  bool refused_ = false;  // the last read failed in the protocol, not on the socket
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The process's client contexts: made at the first login of their mode and
// kept to the end of the process. Only the main thread logs in securely.
SslCtxPtr tls_context;
std::shared_ptr<const ntls::Context> ntls_context;

void init_library() {
  static const bool done = [] {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return true;
  }();
  (void)done;
}

// Prints the step's message and clears the library's error queue, so an old
// error never shows up as the cause of a later failure.
std::nullptr_t refuse(platform::Out& out, const char* message) {
  ERR_clear_error();
  out.printf("%s", message);
  return nullptr;
}

SslCtxPtr build_tls_context(platform::Out& out) {
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return refuse(out, "Initialize ssl structure failed");
  if (SSL_CTX_load_verify_locations(ctx.get(), "ssl/ca.crt", nullptr) != 1) {
    return refuse(out, "Load CA certificate file failed");
  }
  // The file must hold a revocation list: a store without one would fail every
  // handshake later with a less telling message.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx.get()), X509_LOOKUP_file());
  if (lookup == nullptr || X509_load_crl_file(lookup, "ssl/ca.crl", X509_FILETYPE_PEM) <= 0) {
    return refuse(out, "Load CA certificate revocation list file failed");
  }
  if (SSL_CTX_use_certificate_file(ctx.get(), "ssl/driver.crt", SSL_FILETYPE_PEM) != 1) {
    return refuse(out, "Load driver certificate file failed");
  }
  // Also refuses a key that does not belong to the certificate.
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), "ssl/driver.key", SSL_FILETYPE_PEM) != 1) {
    return refuse(out, "Load driver private key file failed");
  }
  X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
  if (param == nullptr) return refuse(out, "Initialize ssl structure failed");
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK);
  const int set = SSL_CTX_set1_param(ctx.get(), param);
  X509_VERIFY_PARAM_free(param);
  if (set != 1) return refuse(out, "Initialize ssl structure failed");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

std::shared_ptr<const ntls::Context> build_ntls_context(platform::Out& out) {
  auto ctx = std::make_shared<ntls::Context>(ntls::Context::Role::client);
  if (!ctx->use_sign_certificate_file("gmssl/driver-sign.crt")) {
    return refuse(out, "Load driver signature certificate file failed");
  }
  if (!ctx->use_sign_private_key_file("gmssl/driver-sign.key")) {
    return refuse(out, "Load driver signature private key file failed");
  }
  if (!ctx->use_enc_certificate_file("gmssl/driver-enc.crt")) {
    return refuse(out, "Load driver encrypt certificate file failed");
  }
  if (!ctx->use_enc_private_key_file("gmssl/driver-enc.key")) {
    return refuse(out, "Load driver encrypt private key file failed");
  }
  // The server is checked as in TLS: its certificates must chain to our CA.
  if (!ctx->load_verify_file("gmssl/ca.crt")) return refuse(out, "Load CA certificate file failed");
  return ctx;
}

// ---------------------------------------------------------------- NTLS

class LinkTransport final : public ntls::Transport {
 public:
  explicit LinkTransport(Link& link) : link_(link) {}
  long send_some(const void* bytes, std::size_t n) override { return link_.write_some(bytes, n); }
  long recv_some(void* buffer, std::size_t n) override { return link_.read_some(buffer, n); }

 private:
  Link& link_;
};

class NtlsLink final : public Link {
 public:
  NtlsLink(std::unique_ptr<Link> inner, std::shared_ptr<const ntls::Context> context)
      : inner_(std::move(inner)), transport_(*inner_), session_(std::move(context), transport_) {}

  bool connect() { return session_.connect(); }
  long write_some(const void* bytes, std::size_t n) override { return closed_ ? -1 : session_.write(bytes, n); }
  long read_some(void* buffer, std::size_t n) override { return closed_ ? -1 : session_.read(buffer, n); }
  void close() override {
    closed_ = true;
    inner_->close();
  }
  bool valid() const override { return !closed_ && inner_->valid(); }
  void interrupt() override { inner_->interrupt(); }
  bool peer_closed() override { return closed_ || !inner_ || session_ended(*inner_); }
  std::unique_ptr<Link> release_inner() { return std::move(inner_); }

 private:
  std::unique_ptr<Link> inner_;
  LinkTransport transport_;
  ntls::Session session_;
  bool closed_ = false;
};

}  // namespace

SSL_CTX* tls_client_context(platform::Out& out) {
  init_library();
  if (!tls_context) tls_context = build_tls_context(out);
  return tls_context.get();
}

std::shared_ptr<const ntls::Context> ntls_client_context(platform::Out& out) {
  init_library();
  if (!ntls_context) ntls_context = build_ntls_context(out);
  return ntls_context;
}

bool tls_refused_by_peer(const Link& link) {
  const auto* tls = dynamic_cast<const TlsLink*>(&link);
  return tls != nullptr && tls->refused();
}

void forget_client_contexts() {
  tls_context.reset();
  ntls_context.reset();
}

std::unique_ptr<Link> tls_connect(SSL_CTX* context, std::unique_ptr<Link>& inner, const char*& message) {
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) {
    ERR_clear_error();
    message = "Initialize ssl structure failed";
    return nullptr;
  }
  BIO* bio = BIO_new(link_bio_method());
  if (bio == nullptr) {
    SSL_free(ssl);
    ERR_clear_error();
    message = "Bind socket with ssl structure failed";
    return nullptr;
  }
  BIO_set_data(bio, inner.get());
  SSL_set_bio(ssl, bio, bio);  // the session owns the BIO from here
  if (SSL_connect(ssl) != 1) {
    SSL_free(ssl);
    ERR_clear_error();
    message = "Connect ssl server failed";
    return nullptr;
  }
  return std::make_unique<TlsLink>(std::move(inner), ssl);
}

std::unique_ptr<Link> ntls_connect(std::shared_ptr<const ntls::Context> context, std::unique_ptr<Link>& inner,
                                   const char*& message) {
  auto link = std::make_unique<NtlsLink>(std::move(inner), std::move(context));
  if (!link->connect()) {
    inner = link->release_inner();
    message = "Connect ssl server failed";
    return nullptr;
  }
  return link;
}

}  // namespace client
