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
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "ntls/session.h"
#include "platform/clock.h"
#include "server/options.h"
#include "server/secure_modes.h"
#include "server/session_stream.h"

namespace server {

namespace {

constexpr std::size_t login_buffer_size = 256;
constexpr char greeting_reply[2] = {'O', 'K'};

// The socket of a session as the secure layer sees it: first the bytes that
// the greeting read had already taken off the socket, then the socket itself.
// During the login every wait ends at the login's deadline; afterwards each
// wait is bounded by a timeout.
class SocketFeed {
 public:
  SocketFeed(platform::Socket& socket, std::string prefix, std::int64_t deadline_ms)
      : socket_(socket), prefix_(std::move(prefix)), deadline_ms_(deadline_ms) {}
  long read_some(void* buffer, std::size_t n) {
    if (pos_ < prefix_.size()) {
      const std::size_t k = std::min(n, prefix_.size() - pos_);
      std::memcpy(buffer, prefix_.data() + pos_, k);
      pos_ += k;
      return static_cast<long>(k);
    }
    const int limit = wait_limit();
    if (limit == 0 || !fd_wait_readable(socket_.fd(), limit)) return -1;  // a silent or slow peer
    return socket_.receive_some(buffer, n);
  }
  long write_some(const void* bytes, std::size_t n) { return socket_.send_some(bytes, n); }
  bool has_prefix() const { return pos_ < prefix_.size(); }
  int fd() const { return socket_.fd(); }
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
  stream.put(greeting_reply, sizeof greeting_reply);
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

// ---------------------------------------------------------------- TLS

int feed_bio_write(BIO* bio, const char* data, std::size_t n, std::size_t* written) {
  BIO_clear_retry_flags(bio);
  long w = static_cast<SocketFeed*>(BIO_get_data(bio))->write_some(data, n);
  if (w <= 0) return 0;
  *written = static_cast<std::size_t>(w);
  return 1;
}

int feed_bio_read(BIO* bio, char* data, std::size_t n, std::size_t* read) {
  BIO_clear_retry_flags(bio);
  long r = static_cast<SocketFeed*>(BIO_get_data(bio))->read_some(data, n);
  if (r <= 0) return 0;
  *read = static_cast<std::size_t>(r);
  return 1;
}

long feed_bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int feed_bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* feed_bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vnlite socket feed");
    if (m != nullptr) {
      BIO_meth_set_write_ex(m, feed_bio_write);
      BIO_meth_set_read_ex(m, feed_bio_read);
      BIO_meth_set_ctrl(m, feed_bio_ctrl);
      BIO_meth_set_create(m, feed_bio_create);
    }
    return m;
  }();
  return method;
}

class TlsTransport final : public Transport {
 public:
  TlsTransport(platform::Socket& socket, std::string prefix, std::int64_t deadline_ms)
      : feed_(socket, std::move(prefix), deadline_ms) {}
  ~TlsTransport() override { SSL_free(ssl_); }

  bool handshake(SSL_CTX* context) {
    ssl_ = SSL_new(context);
    BIO* bio = ssl_ != nullptr ? BIO_new(feed_bio_method()) : nullptr;
    if (bio == nullptr) return false;
    BIO_set_data(bio, &feed_);
    SSL_set_bio(ssl_, bio, bio);
    const bool ok = SSL_accept(ssl_) == 1;
    ERR_clear_error();
    return ok;
  }
  bool read_exact(char* buffer, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      long r = read_some(buffer + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  void set_timeout(int timeout_ms) { feed_.set_timeout(timeout_ms); }

  long read_some(void* buffer, std::size_t n) override {
    int r = SSL_read(ssl_, buffer, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r <= 0) ERR_clear_error();
    return r;
  }
  bool write_all(const void* bytes, std::size_t n) override {
    const char* p = static_cast<const char*>(bytes);
    while (n > 0) {
      int w = SSL_write(ssl_, p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
      if (w <= 0) {
        ERR_clear_error();
        return false;
      }
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  bool wait_readable(int timeout_ms) override {
    return SSL_pending(ssl_) > 0 || feed_.has_prefix() || fd_wait_readable(feed_.fd(), timeout_ms);
  }

 private:
  SocketFeed feed_;
  SSL* ssl_ = nullptr;
};

// ---------------------------------------------------------------- NTLS

class NtlsTransport final : public Transport, private ntls::Transport {
 public:
  NtlsTransport(platform::Socket& socket, std::string prefix, std::int64_t deadline_ms,
                std::shared_ptr<const ntls::Context> context)
      : feed_(socket, std::move(prefix), deadline_ms), session_(std::move(context), *this) {}

  bool handshake() { return session_.accept(); }
  bool read_exact(char* buffer, std::size_t n) {
    for (std::size_t got = 0; got < n;) {
      long r = session_.read(buffer + got, n - got);
      if (r <= 0) return false;
      got += static_cast<std::size_t>(r);
    }
    return true;
  }
  void set_timeout(int timeout_ms) { feed_.set_timeout(timeout_ms); }

  long read_some(void* buffer, std::size_t n) override { return session_.read(buffer, n); }
  bool write_all(const void* bytes, std::size_t n) override {
    return session_.write(bytes, n) == static_cast<long>(n);
  }
  bool wait_readable(int timeout_ms) override {
    return session_.has_buffered_input() || feed_.has_prefix() || fd_wait_readable(feed_.fd(), timeout_ms);
  }

 private:
  long send_some(const void* bytes, std::size_t n) override { return feed_.write_some(bytes, n); }
  long recv_some(void* buffer, std::size_t n) override { return feed_.read_some(buffer, n); }

  SocketFeed feed_;
  ntls::Session session_;
};

std::string file_in(const std::string& dir, const char* name) { return (std::filesystem::path(dir) / name).string(); }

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

std::shared_ptr<const TlsServer> prepare_tls(const ServerOptions& options, std::string& error) {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  auto mode = std::make_shared<TlsServer>();
  mode->idle_ms = idle_ms(options);
  mode->context.reset(SSL_CTX_new(TLS_server_method()));
  SSL_CTX* ctx = mode->context.get();
  const std::string dir = options.tls_dir;
  auto refuse = [&](const std::string& why) {
    ERR_clear_error();
    error = why;
    return nullptr;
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
  if (std::filesystem::exists(crl)) {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx);
    X509_LOOKUP* lookup = X509_STORE_add_lookup(store, X509_LOOKUP_file());
    if (lookup == nullptr || X509_load_crl_file(lookup, crl.c_str(), X509_FILETYPE_PEM) <= 0) {
      return refuse("cannot load " + crl);
    }
    X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK);
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  SSL_CTX_set_num_tickets(ctx, 0);  // the console never resumes a session
  return mode;
}

std::optional<std::string> tls_login(SessionStream& stream, const TlsServer& mode) {
  std::string prefix = answer_greeting(stream);
  auto transport = std::make_unique<TlsTransport>(stream.socket(), std::move(prefix), stream.read_deadline());
  if (!transport->handshake(mode.context.get())) return std::nullopt;
  char login[login_buffer_size];
  if (!transport->read_exact(login, sizeof login)) return std::nullopt;
  transport->set_timeout(mode.idle_ms);
  stream.replace_transport(std::move(transport));
  return login_text_of(login);
}

std::shared_ptr<const NtlsServer> prepare_ntls(const ServerOptions& options, std::string& error) {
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
      error = "cannot load " + path + " (missing, not SM2, or not matching its certificate)";
      return nullptr;
    }
  }
  auto mode = std::make_shared<NtlsServer>();
  mode->context = std::move(ctx);
  mode->idle_ms = idle_ms(options);
  return mode;
}

std::optional<std::string> ntls_login(SessionStream& stream, const NtlsServer& mode) {
  std::string prefix = answer_greeting(stream);
  auto transport =
      std::make_unique<NtlsTransport>(stream.socket(), std::move(prefix), stream.read_deadline(), mode.context);
  if (!transport->handshake()) return std::nullopt;
  char login[login_buffer_size];
  if (!transport->read_exact(login, sizeof login)) return std::nullopt;
  transport->set_timeout(mode.idle_ms);
  stream.replace_transport(std::move(transport));
  return login_text_of(login);
}

}  // namespace server
