// TLS and NTLS logins against a loopback peer in the test process: the file
// messages, context reuse, what the secure channel carries, and refused servers.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "client/connection.h"
#include "client/tls_link.h"
#include "ntls/session.h"
#include "platform/socket.h"
#include "tests/support/peer_connection.h"
#include "tests/support/text_notices.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// A server for one connection: answers the greeting, runs the handshake,
// reads the login buffer, answers "K" and counts whatever else arrives.
class SecurePeer {
 public:
  // `files` is the directory with the server's files (ssl/ or gmssl/ layout);
  // `stem` picks the certificate ("server", "revoked", ...).
  SecurePeer(TransportMode mode, const fs::path& files, const std::string& stem)
      : mode_(mode), listener_(platform::tcp_listen(0x0100007F, 0)) {
    port = platform::local_port(listener_);
    if (mode == TransportMode::tls) {
      tls_.reset(SSL_CTX_new(TLS_server_method()));
      EXPECT_EQ(SSL_CTX_use_certificate_file(tls_.get(), (files / (stem + ".crt")).c_str(), SSL_FILETYPE_PEM), 1);
      EXPECT_EQ(SSL_CTX_use_PrivateKey_file(tls_.get(), (files / (stem + ".key")).c_str(), SSL_FILETYPE_PEM), 1);
      EXPECT_EQ(SSL_CTX_load_verify_locations(tls_.get(), (files / "ca.crt").c_str(), nullptr), 1);
      SSL_CTX_set_verify(tls_.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    } else {
      auto ctx = std::make_shared<ntls::Context>(ntls::Context::Role::server);
      EXPECT_TRUE(ctx->use_sign_certificate_file(files / (stem + "-sign.crt")));
      EXPECT_TRUE(ctx->use_sign_private_key_file(files / (stem + "-sign.key")));
      EXPECT_TRUE(ctx->use_enc_certificate_file(files / (stem + "-enc.crt")));
      EXPECT_TRUE(ctx->use_enc_private_key_file(files / (stem + "-enc.key")));
      EXPECT_TRUE(ctx->load_verify_file(files / "ca.crt"));
      ntls_ = ctx;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~SecurePeer() { finish(); }

  // Waits for the connection to end; the results below are final afterwards.
  void finish() {
    listener_.shutdown_both();  // an accept still waiting (the client never came) returns
    if (thread_.joinable()) thread_.join();
  }

  std::uint16_t port = 0;
  std::string greeting;
  bool handshake_ok = false;
  std::string login;  // the bytes read as the login buffer
  std::size_t after_login = 0;

 private:
  struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
  };
  class FdTransport final : public platform::BytePipe {
   public:
    explicit FdTransport(platform::Socket& s) : s_(s) {}
    long write_some(const void* b, std::size_t n) override { return s_.send_some(b, n); }
    long read_some(void* b, std::size_t n) override { return s_.receive_some(b, n); }

   private:
    platform::Socket& s_;
  };

  template <typename Read, typename Write>
  void converse(Read read, Write write) {
    char buffer[512];
    while (login.size() < login_buffer_size) {
      long r = read(buffer, login_buffer_size - login.size());
      if (r <= 0) return;
      login.append(buffer, static_cast<std::size_t>(r));
    }
    write("K", 1);
    for (long r; (r = read(buffer, sizeof buffer)) > 0;) after_login += static_cast<std::size_t>(r);
  }

  void serve() {
    platform::Socket s = platform::tcp_accept(listener_);
    char g[5];
    if (!s.valid() || !s.receive_exact(g, 5)) return;
    greeting.assign(g, 5);
    s.send_all("OK", 2);
    if (mode_ == TransportMode::tls) {
      SSL* ssl = SSL_new(tls_.get());
      SSL_set_fd(ssl, s.fd());
      handshake_ok = SSL_accept(ssl) == 1;
      if (handshake_ok) {
        converse([&](char* b, std::size_t n) { return static_cast<long>(SSL_read(ssl, b, static_cast<int>(n))); },
                 [&](const char* b, std::size_t n) { SSL_write(ssl, b, static_cast<int>(n)); });
      }
      SSL_free(ssl);
    } else {
      FdTransport t(s);
      ntls::Session session(ntls_, t);
      handshake_ok = session.accept().ok();
      if (handshake_ok) {
        converse([&](char* b, std::size_t n) { return session.read(b, n); },
                 [&](const char* b, std::size_t n) { session.write(b, n); });
      }
    }
  }

  TransportMode mode_;
  platform::Socket listener_;
  std::unique_ptr<SSL_CTX, SslCtxFree> tls_;
  std::shared_ptr<const ntls::Context> ntls_;
  std::thread thread_;
};

// The PKI made once for the suite; the console's files are copied into a working
// directory that the tests change into, since the console reads them relative to it.
class SecureLogin : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/login-tls-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "make-test-pki.sh";
    ASSERT_EQ(std::system((script.string() + " " + (root_ / "pki").string()).c_str()), 0);
    old_cwd_ = fs::current_path();
  }
  static void TearDownTestSuite() {
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }

  void SetUp() override {
    fs::remove_all(work());
    for (const char* f : {"ca.crt", "ca.crl", "driver.crt", "driver.key"}) copy("ssl", f);
    for (const char* f : {"driver-sign.crt", "driver-sign.key", "driver-enc.crt", "driver-enc.key", "ca.crt"}) {
      copy("gmssl", f);
    }
    fs::current_path(work());
    forget_client_contexts();
  }
  void TearDown() override {
    fs::current_path(root_);
    forget_client_contexts();
  }

  static fs::path work() { return root_ / "work"; }
  static fs::path pki(const std::string& dir) { return root_ / "pki" / dir; }
  static void copy(const std::string& dir, const std::string& file) {
    fs::create_directories(work() / dir);
    fs::copy_file(pki(dir) / file, work() / dir / file, fs::copy_options::overwrite_existing);
  }

  std::unique_ptr<Connection> log_in(TransportMode mode, std::uint16_t port) {
    return connect_and_login(
        testing_support::peer_login_request(port, "D", "U", "P", mode == TransportMode::tls ? "TLS" : "gmssl", true),
        out_).value_or(nullptr);
  }

  testing_support::TextNotices out_;
  static fs::path root_, old_cwd_;
};
fs::path SecureLogin::root_;
fs::path SecureLogin::old_cwd_;

TEST_F(SecureLogin, EachUnusableFileHasItsMessageAndAFixNeedsNoRestart) {
  // Each file is spoiled three ways: gone, not PEM, or a real file of the wrong
  // kind (a key for a certificate, another certificate's key, a CA for a CRL).
  struct Case {
    TransportMode mode;
    std::string dir, file;
    const char* message;
    std::string wrong_kind;  // relative to the PKI
  };
  const Case cases[] = {
      {TransportMode::tls, "ssl", "ca.crt", "Load CA certificate file failed", "ssl/driver.key"},
      {TransportMode::tls, "ssl", "ca.crl", "Load CA certificate revocation list file failed", "ssl/ca.crt"},
      {TransportMode::tls, "ssl", "driver.crt", "Load driver certificate file failed", "ssl/driver.key"},
      {TransportMode::tls, "ssl", "driver.key", "Load driver private key file failed", "ssl/revoked.key"},
      {TransportMode::ntls, "gmssl", "driver-sign.crt", "Load driver signature certificate file failed",
       "ssl/driver.crt"},
      {TransportMode::ntls, "gmssl", "driver-sign.key", "Load driver signature private key file failed",
       "gmssl/driver-enc.key"},
      {TransportMode::ntls, "gmssl", "driver-enc.crt", "Load driver encrypt certificate file failed",
       "gmssl/driver-enc.key"},
      {TransportMode::ntls, "gmssl", "driver-enc.key", "Load driver encrypt private key file failed",
       "gmssl/driver-sign.key"},
      {TransportMode::ntls, "gmssl", "ca.crt", "Load CA certificate file failed", "gmssl/driver-sign.key"},
  };
  enum class Spoil { missing, garbage, wrong_kind };
  for (const Case& c : cases) {
    for (Spoil spoil : {Spoil::missing, Spoil::garbage, Spoil::wrong_kind}) {
      SCOPED_TRACE(c.file + " spoiled " + std::to_string(static_cast<int>(spoil)));
      forget_client_contexts();
      const fs::path file = fs::path(c.dir) / c.file;
      if (spoil == Spoil::missing) {
        fs::remove(file);
      } else if (spoil == Spoil::garbage) {
        std::ofstream(file) << "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
      } else {
        fs::copy_file(root_ / "pki" / c.wrong_kind, file, fs::copy_options::overwrite_existing);
      }
      {
        SecurePeer peer(c.mode, pki(c.dir), "server");
        EXPECT_EQ(log_in(c.mode, peer.port), nullptr);
        EXPECT_EQ(out_.take(), c.message);
        peer.finish();
        EXPECT_EQ(peer.greeting, "");  // nothing went out before the files were in order
      }
      copy(c.dir, c.file);
      SecurePeer peer(c.mode, pki(c.dir), "server");
      std::unique_ptr<Connection> conn = log_in(c.mode, peer.port);
      EXPECT_NE(conn, nullptr);
      EXPECT_EQ(out_.take(), "");
    }
  }
}

TEST_F(SecureLogin, LoginTravelsAsOneZeroFilledBufferOfTheModeOnly) {
  for (TransportMode mode : {TransportMode::tls, TransportMode::ntls}) {
    SCOPED_TRACE(mode == TransportMode::tls ? "TLS" : "NTLS");
    forget_client_contexts();
    // The other mode's files are not needed for this one.
    const std::string other = mode == TransportMode::tls ? "gmssl" : "ssl";
    fs::rename(other, other + ".away");
    SecurePeer peer(mode, pki(mode == TransportMode::tls ? "ssl" : "gmssl"), "server");
    std::unique_ptr<Connection> conn = log_in(mode, peer.port);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(conn->transport, mode);
    EXPECT_EQ(out_.take(), "");
    conn.reset();  // the peer sees the end of the stream
    peer.finish();
    fs::rename(other + ".away", other);

    EXPECT_EQ(peer.greeting, mode == TransportMode::tls ? "~tls~" : "gmssl");
    const std::string text =
        "login database = D user='U' password='P' char_set = 'GBK' auto_commit = 'on' version = '202'";
    std::string want = text;
    want.resize(login_buffer_size, '\0');
    EXPECT_EQ(peer.login, want);
    EXPECT_EQ(peer.after_login, 0u);
  }
}

TEST_F(SecureLogin, ServersThatDoNotVerifyAreRefused) {
  struct Case {
    const char* what;
    TransportMode mode;
    std::string server_dir, stem;
    bool server_trusts_console = true;
  };
  const Case cases[] = {
      {"TLS server revoked by the CRL", TransportMode::tls, "ssl", "revoked"},
      {"TLS server from another CA", TransportMode::tls, "ssl-other", "server"},
      {"NTLS server from another CA", TransportMode::ntls, "gmssl-other", "server"},
      // Good servers that refuse the console's certificate (their CA is another).
      {"TLS server refusing the client certificate", TransportMode::tls, "ssl", "server", false},
      {"NTLS server refusing the client pair", TransportMode::ntls, "gmssl", "server", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The peer verifies the console's certificate against the right CA.
    fs::path dir = root_ / "peer";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(pki(c.server_dir))) fs::copy_file(entry.path(), dir / entry.path().filename());
    const std::string console_ca = c.mode == TransportMode::tls ? "ssl" : "gmssl";
    fs::copy_file(pki(c.server_trusts_console ? console_ca : console_ca + "-other") / "ca.crt", dir / "ca.crt",
                  fs::copy_options::overwrite_existing);
    SecurePeer peer(c.mode, dir, c.stem);
    EXPECT_EQ(log_in(c.mode, peer.port), nullptr);
    EXPECT_EQ(out_.take(), "Connect ssl server failed");
    peer.finish();
    EXPECT_FALSE(peer.handshake_ok);
    EXPECT_EQ(peer.login, "");
  }
}

}  // namespace
}  // namespace client
