#include "client/tls_link.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ntls/session_pipe.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/system_error.h"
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

// A certificate or key file of the console: "ssl/..." or "gmssl/..." under
// VNCONSOLE_CERT_DIR when it is set, else under the working directory.
std::string cert_file(const char* relative) {
  std::optional<std::string> dir = platform::environment_value("VNCONSOLE_CERT_DIR");
  if (!dir) return relative;
  if (dir->back() != '/') dir->push_back('/');
  return *dir + relative;
}

void init_library() {
  static const bool done = [] {
    OPENSSL_init_ssl(0, nullptr);
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    return true;
  }();
  (void)done;
}

// Tells the step's message and clears the library's error queue, so an old
// error never shows up as the cause of a later failure. The failure's reason
// is the console's own line; `file` and `what` name the file the step loads.
struct Refusal {
  Notices& notices;
  platform::Status operator()(const char* message, const std::string& file = {}, const char* what = nullptr) const {
    // A file that cannot be read says so in the system's words; otherwise
    // the library's last reason (not PEM, a key that does not match...).
    std::string reason;
    for (unsigned long code = ERR_get_error(); code != 0; code = ERR_get_error()) {
      if (ERR_SYSTEM_ERROR(code)) {
        reason = platform::openssl_system_error_text(ERR_GET_REASON(code));
        break;
      }
      if (const char* text = ERR_reason_error_string(code)) reason = text;
    }
    if (reason.empty() && !file.empty() && !platform::open_file(file.c_str(), "rb")) reason = platform::error_text(errno);
    std::string why;
    if (!file.empty()) {
      why = std::string("Login failed: certificate check: cannot load ") + file + " (" + what + ")";
    } else {
      why = "Login failed: the TLS library could not be set up";
    }
    if (!reason.empty()) why += ": " + reason;
    why += ".";
    ERR_clear_error();
    notices.note(message);
    return platform::Status::failure(std::move(why));
  }
};

platform::Result<SslCtxPtr> build_tls_context(Notices& notices) {
  const Refusal refuse{notices};
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return refuse("Initialize ssl structure failed");
  if (SSL_CTX_load_verify_locations(ctx.get(), cert_file("ssl/ca.crt").c_str(), nullptr) != 1) {
    return refuse("Load CA certificate file failed", cert_file("ssl/ca.crt"), "the CA certificate");
  }
  // The file must hold a revocation list: a store without one would fail every
  // handshake later with a less telling message.
  X509_LOOKUP* lookup = X509_STORE_add_lookup(SSL_CTX_get_cert_store(ctx.get()), X509_LOOKUP_file());
  if (lookup == nullptr || X509_load_crl_file(lookup, cert_file("ssl/ca.crl").c_str(), X509_FILETYPE_PEM) <= 0) {
    return refuse("Load CA certificate revocation list file failed", cert_file("ssl/ca.crl"), "the CA's revocation list");
  }
  if (SSL_CTX_use_certificate_file(ctx.get(), cert_file("ssl/driver.crt").c_str(), SSL_FILETYPE_PEM) != 1) {
    return refuse("Load driver certificate file failed", cert_file("ssl/driver.crt"), "the console's certificate");
  }
  // Also refuses a key that does not belong to the certificate.
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), cert_file("ssl/driver.key").c_str(), SSL_FILETYPE_PEM) != 1) {
    return refuse("Load driver private key file failed", cert_file("ssl/driver.key"),
                  "the console's private key, which must belong to ssl/driver.crt");
  }
  X509_VERIFY_PARAM* param = X509_VERIFY_PARAM_new();
  if (param == nullptr) return refuse("Initialize ssl structure failed");
  X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_CRL_CHECK);
  const int set = SSL_CTX_set1_param(ctx.get(), param);
  X509_VERIFY_PARAM_free(param);
  if (set != 1) return refuse("Initialize ssl structure failed");
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return SslCtxPtr(std::move(ctx));
}

platform::Result<std::shared_ptr<const ntls::Context>> build_ntls_context(Notices& notices) {
  const Refusal refuse{notices};
  auto ctx = std::make_shared<ntls::Context>(ntls::Context::Role::client);
  if (!ctx->use_sign_certificate_file(cert_file("gmssl/driver-sign.crt").c_str())) {
    return refuse("Load driver signature certificate file failed", cert_file("gmssl/driver-sign.crt"),
                  "the console's SM2 signing certificate");
  }
  if (!ctx->use_sign_private_key_file(cert_file("gmssl/driver-sign.key").c_str())) {
    return refuse("Load driver signature private key file failed", cert_file("gmssl/driver-sign.key"),
                  "the console's SM2 signing key, which must belong to gmssl/driver-sign.crt");
  }
  if (!ctx->use_enc_certificate_file(cert_file("gmssl/driver-enc.crt").c_str())) {
    return refuse("Load driver encrypt certificate file failed", cert_file("gmssl/driver-enc.crt"),
                  "the console's SM2 encryption certificate");
  }
  if (!ctx->use_enc_private_key_file(cert_file("gmssl/driver-enc.key").c_str())) {
    return refuse("Load driver encrypt private key file failed", cert_file("gmssl/driver-enc.key"),
                  "the console's SM2 encryption key, which must belong to gmssl/driver-enc.crt");
  }
  // The server is checked as in TLS: its certificates must chain to our CA.
  if (!ctx->load_verify_file(cert_file("gmssl/ca.crt").c_str())) {
    return refuse("Load CA certificate file failed", cert_file("gmssl/ca.crt"), "the CA certificate");
  }
  return std::shared_ptr<const ntls::Context>(std::move(ctx));
}

// The console's line for a failed NTLS handshake, from the session's reason.
std::string ntls_failure_line(const std::string& error) {
  if (error.empty()) return "Login failed: the NTLS handshake with the server failed: the connection ended.";
  // Our checks of the server's certificates speak of the "peer".
  if (error.rfind("peer sent fatal alert ", 0) != 0 && error.rfind("peer ", 0) == 0 &&
      error.find("certificate") != std::string::npos) {
    std::string line = "Login failed: certificate check: the server's " + error.substr(5);
    if (error.find("does not verify") != std::string::npos) line += " against gmssl/ca.crt";
    return line + ".";
  }
  // The certificate alerts (bad, unsupported, revoked, expired, unknown,
  // unknown CA): the server refused ours.
  const int alert = error.rfind("peer sent fatal alert ", 0) == 0 ? std::atoi(error.c_str() + 22) : -1;
  if (alert >= 42 && alert <= 48 && alert != 47) {
    return "Login failed: certificate check: the server refused the console's certificates gmssl/driver-sign.crt "
           "and gmssl/driver-enc.crt (" + error + ").";
  }
  return "Login failed: the NTLS handshake with the server failed: " + error + ".";
}

}  // namespace

platform::Result<SSL_CTX*> tls_client_context(Notices& notices) {
  init_library();
  std::lock_guard lock(contexts_mutex);
  if (!tls_context) {
    platform::Result<SslCtxPtr> built = build_tls_context(notices);
    if (!built) return built.status();
    tls_context = built.take();
  }
  return tls_context.get();
}

platform::Result<std::shared_ptr<const ntls::Context>> ntls_client_context(Notices& notices) {
  init_library();
  std::lock_guard lock(contexts_mutex);
  if (!ntls_context) {
    platform::Result<std::shared_ptr<const ntls::Context>> built = build_ntls_context(notices);
    if (!built) return built.status();
    ntls_context = built.take();
  }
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

platform::Result<std::unique_ptr<platform::BytePipe>> tls_connect(SSL_CTX* context,
                                                                  std::unique_ptr<platform::BytePipe>& inner,
                                                                  const char*& message) {
  platform::TlsFailure failed = platform::TlsFailure::none;
  platform::TlsHandshakeWhy handshake_why;
  std::unique_ptr<platform::TlsPipe> pipe =
      platform::tls_handshake(context, platform::TlsRole::client, inner, failed, &handshake_why);
  switch (failed) {
    case platform::TlsFailure::none:
      return std::unique_ptr<platform::BytePipe>(std::move(pipe));
    case platform::TlsFailure::session:
      message = "Initialize ssl structure failed";
      break;
    case platform::TlsFailure::bind:
      message = "Bind socket with ssl structure failed";
      break;
    case platform::TlsFailure::handshake:
      message = "Connect ssl server failed";
      if (handshake_why.peer_certificate_refused) {
        return platform::Status::failure(
            "Login failed: certificate check: the server's certificate does not verify against ssl/ca.crt "
            "and ssl/ca.crl: " + handshake_why.text + ".");
      }
      return platform::Status::failure("Login failed: the TLS handshake with the server failed: " +
                                       handshake_why.text + ".");
  }
  return platform::Status::failure("Login failed: the TLS library could not be set up.");
}

platform::Result<std::unique_ptr<platform::BytePipe>> ntls_connect(std::shared_ptr<const ntls::Context> context,
                                                                   std::unique_ptr<platform::BytePipe>& inner,
                                                                   const char*& message) {
  auto pipe = std::make_unique<ntls::SessionPipe>(std::move(inner), std::move(context));
  if (platform::Status handshake = pipe->connect(); !handshake) {
    inner = pipe->release_inner();
    message = "Connect ssl server failed";
    return platform::Status::failure(ntls_failure_line(handshake.reason()));
  }
  return std::unique_ptr<platform::BytePipe>(std::move(pipe));
}

}  // namespace client
