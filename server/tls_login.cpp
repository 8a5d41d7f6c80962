// The TLS and NTLS logins of vnlite.
//
// Files, all PEM, in the directory given on the command line:
//   --tls-dir D    D/server.crt   the server certificate (optionally followed by its chain)
//                  D/server.key   its private key
//                  D/ca.crt       the CA(s) a client certificate must chain to; a client
//                                 without a verified certificate is refused
//                  D/ca.crl       optional; when present, client certificates are also
//                                 checked against it
//   --ntls-dir D   D/server-sign.crt, D/server-sign.key   the SM2 signing pair
//                  D/server-enc.crt,  D/server-enc.key    the SM2 encryption pair
//                  D/ca.crt       the CA a client's signing and encryption certificates
//                                 must chain to; a client without a verified pair is refused
// scripts/make-test-pki.sh writes ssl/ and gmssl/ directories in exactly this shape.
//
// After the greeting the server answers two bytes ("OK"), runs the handshake and
// reads the client's 256-byte login buffer inside the secure channel; the text
// ends at the first zero byte. Every wait is bounded: by the login's deadline
// (the stream's read deadline) until the login text is in, by the idle limit
// afterwards.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>

#include "ntls/session_pipe.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/tls_pipe.h"
#include "server/options.h"
#include "server/secure_modes.h"
#include "server/session_stream.h"
#include "wire/codes.h"

namespace server {

namespace {

constexpr std::size_t login_buffer_size = 256;

// The socket of a session as the secure layer sees it: first the bytes that
// the greeting read had already taken off the socket, then the socket itself.
// During the login every wait ends at the login's deadline; afterwards each
// wait is bounded by a timeout.
class SocketFeed final : public platform::BytePipe {
 public:
  SocketFeed(platform::Socket& socket, std::string prefix, std::int64_t deadline_ms)
      : socket_(socket), prefix_(std::move(prefix)), deadline_ms_(deadline_ms) {}
  long read_some(void* buffer, std::size_t n) override {
    if (pos_ < prefix_.size()) {
      const std::size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(buffer, prefix_.data() + pos_, k);
      pos_ += k;
      return static_cast<long>(k);
    }
    const int limit = wait_limit();
    if (limit == 0 || !socket_.wait_readable(limit)) return -1;  // a silent or slow peer
    return socket_.receive_some(buffer, n);
  }
  long write_some(const void* bytes, std::size_t n) override { return socket_.send_some(bytes, n); }
  bool wait_readable(int timeout_ms) override { return pos_ < prefix_.size() || socket_.wait_readable(timeout_ms); }
  // Ends the login's deadline: from now on each wait is bounded by timeout_ms.
  void set_timeout(int timeout_ms) {
    deadline_ms_ = -1;
    timeout_ms_ = timeout_ms;
  }

 private:
  // 0 once the login's deadline has passed: nothing more is read then.
  int wait_limit() const {
    if (deadline_ms_ < 0) return timeout_ms_;
    return static_cast<int>(std::clamp<std::int64_t>(deadline_ms_ - platform::millis_now(), 0, 1 << 30));
  }
  platform::Socket& socket_;
  std::string prefix_;
  std::size_t pos_ = 0;
  std::int64_t deadline_ms_;
  int timeout_ms_ = -1;
};

// Answers the greeting and takes back whatever the stream has buffered beyond
// it, so the secure layer sees every byte the client sent.
std::string answer_greeting(SessionStream& stream) {
  stream.put(wire::secure_greeting_answer, sizeof wire::secure_greeting_answer);
  stream.flush();
  std::string prefix;
  char chunk[512];
  while (stream.buffered() > 0) {
    const std::size_t n = stream.read_available(chunk, std::min(sizeof chunk, stream.buffered()));
    prefix.append(chunk, n);
  }
  return prefix;
}

int idle_ms(const ServerOptions& options) { return options.max_idle_seconds * 1000; }

std::string login_text_of(char (&buffer)[login_buffer_size]) {
  std::string text(buffer, strnlen(buffer, login_buffer_size));
  OPENSSL_cleanse(buffer, login_buffer_size);
  return text;
}

// Runs the secure session's handshake over a feed of the session's socket and
// reads the login buffer through it. On success the stream carries every later
// byte through the session, each wait bounded by the idle limit.
template <typename Handshake>
std::optional<std::string> secure_login(SessionStream& stream, int idle_ms, Handshake handshake) {
  std::string prefix = answer_greeting(stream);
  auto feed = std::make_unique<SocketFeed>(stream.socket(), std::move(prefix), stream.read_deadline());
  SocketFeed& feed_ref = *feed;
  std::unique_ptr<platform::BytePipe> secure = handshake(std::move(feed));
  if (!secure) return std::nullopt;
  char login[login_buffer_size];
  if (!secure->read_exact(login, sizeof login)) return std::nullopt;
  feed_ref.set_timeout(idle_ms);
  stream.replace_transport(std::move(secure));
  return login_text_of(login);
}

std::string file_in(const std::string& dir, const char* name) { return platform::path_in(dir, name); }

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

}  // namespace

struct TlsServer {
  std::unique_ptr<SSL_CTX, SslCtxFree> context;
  int idle_ms = 0;
};

struct NtlsServer {
  std::shared_ptr<const ntls::Context> context;
  int idle_ms = 0;
};

platform::Result<std::shared_ptr<const TlsServer>> prepare_tls(const ServerOptions& options) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  auto mode = std::make_shared<TlsServer>();
  mode->idle_ms = idle_ms(options);
  mode->context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = mode->context.get();
  const std::string dir = options.tls_dir;
  auto refuse = [&](const std::string& why) {
    ERR_clear_error();
    return platform::Status::failure(why);
  };
  if (ctx == nullptr) return refuse("cannot create the TLS context");
  const std::string cert = file_in(dir, "server.crt"), key = file_in(dir, "server.key");
  const std::string ca = file_in(dir, "ca.crt"), crl = file_in(dir, "ca.crl");
  if (SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) return refuse("cannot load " + cert);
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    return refuse("cannot load " + key + " (or it does not match the certificate)");
  }
  if (SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != 1) return refuse("cannot load " + ca);
  if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(ca.c_str())) SSL_CTX_set_client_CA_list(ctx, names);
  if (platform::file_exists(crl)) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == nullptr || X509_load_crl_file(lookup, crl.c_str(), X509_FILETYPE_PEM) <= 0) {
      return refuse("cannot load " + crl);
    }
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_num_tickets(ctx, 0);  // the console never resumes a session
  return std::shared_ptr<const TlsServer>(std::move(mode));
}

std::optional<std::string> tls_login(SessionStream& stream, const TlsServer& mode) {
  return secure_login(stream, mode.idle_ms, [&](std::unique_ptr<platform::BytePipe> feed) {
    platform::TlsFailure failed = platform::TlsFailure::none;
    return std::unique_ptr<platform::BytePipe>(
        platform::tls_handshake(mode.context.get(), platform::TlsRole::server, feed, failed));
  });
}

platform::Result<std::shared_ptr<const NtlsServer>> prepare_ntls(const ServerOptions& options) {
  auto ctx = std::make_shared<ntls::Context>(ntls::Context::Role::server);
  const std::string dir = options.ntls_dir;
  const struct {
    const char* name;
    bool (ntls::Context::*load)(const std::string&);
  } files[] = {
      {"server-sign.crt", &ntls::Context::use_sign_certificate_file},
      {"server-sign.key", &ntls::Context::use_sign_private_key_file},
      {"server-enc.crt", &ntls::Context::use_enc_certificate_file},
      {"server-enc.key", &ntls::Context::use_enc_private_key_file},
      {"ca.crt", &ntls::Context::load_verify_file},
  };
  for (const auto& f : files) {
    const std::string path = file_in(dir, f.name);
    if (!((*ctx).*f.load)(path)) {
      return platform::Status::failure("cannot load " + path + " (missing, not SM2, or not matching its certificate)");
    }
  }
  auto mode = std::make_shared<NtlsServer>();
  mode->context = std::move(ctx);
  mode->idle_ms = idle_ms(options);
  return std::shared_ptr<const NtlsServer>(std::move(mode));
}

std::optional<std::string> ntls_login(SessionStream& stream, const NtlsServer& mode) {
  return secure_login(stream, mode.idle_ms, [&](std::unique_ptr<platform::BytePipe> feed) {
    auto pipe = std::make_unique<ntls::SessionPipe>(std::move(feed), mode.context);
    return pipe->accept().ok() ? std::unique_ptr<platform::BytePipe>(std::move(pipe)) : nullptr;
  });
}

}  // namespace server
