#include "client/tls_link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <mutex>

#include "ntls/session_pipe.h"
#include "platform/tls_pipe.h"

namespace client {

namespace {

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;

// The process's client contexts: made at the first login of their mode and
// kept to the end of the process. The main thread and the debug monitor's
// thread both log in securely: the contexts are made and handed out under
// the mutex (OpenSSL lets sessions of one context run on several threads).
std::mutex contexts_mutex;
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

}  // namespace

SSL_CTX* tls_client_context(platform::Out& out) {
  init_library();
  std::lock_guard lock(contexts_mutex);
  if (!tls_context) tls_context = build_tls_context(out);
  return tls_context.get();
}

std::shared_ptr<const ntls::Context> ntls_client_context(platform::Out& out) {
  init_library();
  std::lock_guard lock(contexts_mutex);
  if (!ntls_context) ntls_context = build_ntls_context(out);
  return ntls_context;
}

bool tls_refused_by_peer(const platform::BytePipe& link) {
  const auto* tls = dynamic_cast<const platform::TlsPipe*>(&link);
  return tls != nullptr && tls->refused();
}

void forget_client_contexts() {
  std::lock_guard lock(contexts_mutex);
  tls_context.reset();
  ntls_context.reset();
}

std::unique_ptr<platform::BytePipe> tls_connect(SSL_CTX* context, std::unique_ptr<platform::BytePipe>& inner,
                                                const char*& message) {
  platform::TlsFailure failed = platform::TlsFailure::none;
  std::unique_ptr<platform::TlsPipe> pipe = platform::tls_handshake(context, platform::TlsRole::client, inner, failed);
  switch (failed) {
    case platform::TlsFailure::none:
      break;
    case platform::TlsFailure::session:
      message = "Initialize ssl structure failed";
      break;
    case platform::TlsFailure::bind:
      message = "Bind socket with ssl structure failed";
      break;
    case platform::TlsFailure::handshake:
      message = "Connect ssl server failed";
      break;
  }
  return pipe;
}

std::unique_ptr<platform::BytePipe> ntls_connect(std::shared_ptr<const ntls::Context> context,
                                                 std::unique_ptr<platform::BytePipe>& inner, const char*& message) {
  auto pipe = std::make_unique<ntls::SessionPipe>(std::move(inner), std::move(context));
  if (!pipe->connect()) {
    inner = pipe->release_inner();
    message = "Connect ssl server failed";
    return nullptr;
  }
  return pipe;
}

}  // namespace client
