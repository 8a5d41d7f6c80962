// TLCP sessions end to end over a socket pair, and the SM2 operations against
// the openssl command (an independent SM2 implementation with the same ID rule).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "ntls/session.h"

namespace ntls {
namespace {

namespace fs = std::filesystem;

// The PKI is made once per run by the project's own script, in a fresh directory.
class Pki : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/ntls-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    const fs::path script = fs::path(__FILE__).parent_path().parent_path() / "scripts" / "make-test-pki.sh";
    ASSERT_EQ(std::system((script.string() + " " + dir_.string()).c_str()), 0);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string path(const std::string& name) { return (dir_ / name).string(); }

  // A context with the named pair (stem "gmssl/server" gives server-sign/-enc) and an optional CA.
  static std::shared_ptr<Context> context(Context::Role role, const std::string& stem, const std::string& ca) {
    auto ctx = std::make_shared<Context>(role);
    if (!stem.empty()) {
      EXPECT_TRUE(ctx->use_sign_certificate_file(path(stem + "-sign.crt")));
      EXPECT_TRUE(ctx->use_sign_private_key_file(path(stem + "-sign.key")));
      EXPECT_TRUE(ctx->use_enc_certificate_file(path(stem + "-enc.crt")));
      EXPECT_TRUE(ctx->use_enc_private_key_file(path(stem + "-enc.key")));
    }
    if (!ca.empty()) {
      EXPECT_TRUE(ctx->load_verify_file(path(ca)));
    }
    return ctx;
  }

  static fs::path dir_;
};
fs::path Pki::dir_;

class FdTransport final : public platform::BytePipe {
 public:
  explicit FdTransport(int fd) : fd_(fd) {}
  ~FdTransport() override { ::close(fd_); }
  long write_some(const void* b, std::size_t n) override { return ::send(fd_, b, n, MSG_NOSIGNAL); }
  long read_some(void* b, std::size_t n) override { return ::recv(fd_, b, n, 0); }
  void shut() { ::shutdown(fd_, SHUT_RDWR); }

 private:
  int fd_;
};

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    client = std::make_unique<FdTransport>(fds[0]);
    server = std::make_unique<FdTransport>(fds[1]);
  }
  std::unique_ptr<FdTransport> client, server;
};

bool read_all(Session& s, Bytes& out, std::size_t n) {
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    long r = s.read(out.data() + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

TEST_F(Pki, HandshakesAndCarriesDataInEveryConfiguration) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> client_suites, server_suites;
    std::string client_pair, client_ca, server_ca;
    std::uint16_t suite;
  };
  const Case cases[] = {
      {"GCM preferred, no client certificate", {ecc_sm4_gcm_sm3, ecc_sm4_cbc_sm3}, {ecc_sm4_cbc_sm3, ecc_sm4_gcm_sm3},
       "", "gmssl/ca.crt", "", ecc_sm4_gcm_sm3},
      {"CBC only, client pair with CertificateVerify", {ecc_sm4_cbc_sm3}, {ecc_sm4_gcm_sm3, ecc_sm4_cbc_sm3},
       "gmssl/driver", "gmssl/ca.crt", "gmssl/ca.crt", ecc_sm4_cbc_sm3},
      {"GCM with client pair, client verifying nothing", {ecc_sm4_gcm_sm3}, {ecc_sm4_gcm_sm3}, "gmssl/driver", "",
       "gmssl/ca.crt", ecc_sm4_gcm_sm3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client_ctx = context(Context::Role::client, c.client_pair, c.client_ca);
    client_ctx->set_cipher_suites(c.client_suites);
    auto server_ctx = context(Context::Role::server, "gmssl/server", c.server_ca);
    server_ctx->set_cipher_suites(c.server_suites);
    Pair pair;
    Session client(client_ctx, *pair.client);
    Session server(server_ctx, *pair.server);

    Bytes login(256, 0);
    std::memcpy(login.data(), "login database = d", 18);
    Bytes big(100000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    bool server_ok = false;
    Bytes server_got;
    std::thread peer([&] {
      server_ok = server.accept() && read_all(server, server_got, 256) && server.write("", 0) == 0 &&
                  server.write(big.data(), big.size()) == static_cast<long>(big.size());
      server.shutdown();
    });
    const bool client_ok = client.connect().ok();
    EXPECT_TRUE(client_ok) << client.error();
    if (client_ok) {
      EXPECT_EQ(client.write(login.data(), login.size()), 256);
      Bytes got;
      EXPECT_TRUE(read_all(client, got, big.size())) << client.error();
      EXPECT_EQ(got, big);
      char extra;
      EXPECT_EQ(client.read(&extra, 1), 0);  // close_notify
    }
    peer.join();
    EXPECT_TRUE(server_ok) << server.error();
    EXPECT_EQ(server_got, login);
    EXPECT_EQ(client.cipher_suite(), c.suite);
    EXPECT_EQ(server.cipher_suite(), c.suite);
  }
}

// Re-cuts plaintext handshake records on their way out: into 3-byte pieces, or
// all of one flight into a single record. Both are legal, and a peer must
// reassemble messages by their own headers. Everything from the
// ChangeCipherSpec on passes unchanged.
class Reframer final : public platform::BytePipe {
 public:
  Reframer(platform::BytePipe& inner, bool split) : inner_(inner), split_(split) {}
  long write_some(const void* bytes, std::size_t n) override {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    Bytes out, merged;
    auto emit = [&out](std::uint8_t type, const std::uint8_t* body, std::size_t len) {
      out.insert(out.end(), {type, 0x01, 0x01, static_cast<std::uint8_t>(len >> 8), static_cast<std::uint8_t>(len)});
      out.insert(out.end(), body, body + len);
    };
    for (std::size_t i = 0; i + 5 <= n;) {
      const std::uint8_t type = p[i];
      const std::size_t len = (std::size_t{p[i + 3]} << 8) | p[i + 4];
      const std::uint8_t* body = p + i + 5;
      if (type == 22 && !ccs_seen_) {
        if (split_) {
          for (std::size_t k = 0; k < len; k += 3) emit(22, body + k, std::min<std::size_t>(3, len - k));
        } else {
          merged.insert(merged.end(), body, body + len);
        }
      } else {
        if (!merged.empty()) emit(22, merged.data(), merged.size());
        merged.clear();
        ccs_seen_ = ccs_seen_ || type == 20;
        out.insert(out.end(), p + i, body + len);
      }
      i += 5 + len;
    }
    if (!merged.empty()) emit(22, merged.data(), merged.size());
    for (std::size_t done = 0; done < out.size();) {
      long w = inner_.write_some(out.data() + done, out.size() - done);
      if (w <= 0) return w;
      done += static_cast<std::size_t>(w);
    }
    return static_cast<long>(n);
  }
  long read_some(void* b, std::size_t n) override { return inner_.read_some(b, n); }

 private:
  platform::BytePipe& inner_;
  bool split_;
  bool ccs_seen_ = false;
};

TEST_F(Pki, MessagesSplitAcrossRecordsOrSharingOneAreReassembled) {
  for (std::uint16_t suite : {ecc_sm4_cbc_sm3, ecc_sm4_gcm_sm3}) {
    SCOPED_TRACE(suite);
    auto client_ctx = context(Context::Role::client, "gmssl/driver", "gmssl/ca.crt");
    client_ctx->set_cipher_suites({suite});
    auto server_ctx = context(Context::Role::server, "gmssl/server", "gmssl/ca.crt");
    Pair pair;
    Reframer coalescing(*pair.client, false);
    Reframer splitting(*pair.server, true);
    Session client(client_ctx, coalescing);
    Session server(server_ctx, splitting);
    bool server_ok = false;
    std::thread peer([&] { server_ok = server.accept() && server.write("pong", 4) == 4; });
    EXPECT_TRUE(client.connect()) << client.error();
    Bytes got;
    EXPECT_TRUE(read_all(client, got, 4));
    EXPECT_EQ(got, (Bytes{'p', 'o', 'n', 'g'}));
    peer.join();
    EXPECT_TRUE(server_ok) << server.error();
  }
}

TEST_F(Pki, RefusesPeersThatDoNotChainOrAuthenticate) {
  struct Case {
    const char* what;
    std::string client_pair, client_ca, server_pair, server_ca;
    std::string client_error, server_error;
  };
  const Case cases[] = {
      {"server from another CA", "", "gmssl/ca.crt", "gmssl-other/server", "",
       "peer signing certificate does not verify", "peer sent fatal alert 42"},
      {"server requires a client pair, client has none", "", "gmssl/ca.crt", "gmssl/server", "gmssl/ca.crt",
       "peer sent fatal alert 40", "client sent no certificate pair"},
      {"client pair does not chain to the server's CA", "gmssl/driver", "gmssl/ca.crt", "gmssl/server",
       "gmssl-other/ca.crt", "peer sent fatal alert 42", "peer signing certificate does not verify"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto client_ctx = context(Context::Role::client, c.client_pair, c.client_ca);
    auto server_ctx = context(Context::Role::server, c.server_pair, c.server_ca);
    Pair pair;
    Session client(client_ctx, *pair.client);
    Session server(server_ctx, *pair.server);
    bool server_ok = true;
    std::thread peer([&] {
      server_ok = server.accept().ok();
      pair.server->shut();  // the client must not wait for a server that gave up
    });
    const bool client_ok = client.connect().ok();
    pair.client->shut();
    peer.join();
    EXPECT_FALSE(client_ok);
    EXPECT_FALSE(server_ok);
    EXPECT_EQ(client.error(), c.client_error);
    EXPECT_EQ(server.error(), c.server_error);
  }
}

// Issues an SM2 leaf from the run's CA with the given extension lines, as
// stem.crt and stem.key in the PKI directory.
void issue_leaf(const std::string& dir, const std::string& stem, const std::string& extensions) {
  const std::string base = dir + "/" + stem, cnf = base + ".cnf";
  std::ofstream(cnf) << "[leaf]\nbasicConstraints = CA:FALSE\n" << extensions << "\n";
  const std::string id = " -sm3 -sigopt distid:1234567812345678";
  const std::string commands[] = {
      "openssl genpkey -algorithm SM2 -out " + base + ".key",
      "openssl req -new -key " + base + ".key" + id + " -subj /CN=" + stem + " -out " + base + ".csr",
      "openssl x509 -req -in " + base + ".csr -vfyopt distid:1234567812345678 -CA " + dir + "/gmssl/ca.crt -CAkey " +
          dir + "/sm2-ca/ca.key -CAserial " + dir + "/sm2-ca/ca.key.srl" + id + " -days 30 -extfile " + cnf +
          " -extensions leaf -out " + base + ".crt",
  };
  for (const std::string& c : commands) ASSERT_EQ(std::system((c + " >/dev/null 2>&1").c_str()), 0) << c;
}

// A context whose signing and encryption certificates (with their keys) are
// the files named by the two stems, in whatever roles they were issued for,
// verifying its peer against the run's CA.
std::shared_ptr<Context> pair_context(Context::Role role, const std::string& dir, const std::string& sign,
                                      const std::string& enc) {
  auto ctx = std::make_shared<Context>(role);
  EXPECT_TRUE(ctx->use_sign_certificate_file(dir + "/" + sign + ".crt"));
  EXPECT_TRUE(ctx->use_sign_private_key_file(dir + "/" + sign + ".key"));
  EXPECT_TRUE(ctx->use_enc_certificate_file(dir + "/" + enc + ".crt"));
  EXPECT_TRUE(ctx->use_enc_private_key_file(dir + "/" + enc + ".key"));
  EXPECT_TRUE(ctx->load_verify_file(dir + "/gmssl/ca.crt"));
  return ctx;
}

// Every certificate here chains to the trusted CA: what decides is what each
// one was issued for. A console holds a client pair from the same CA as the
// server, so a client pair must not pass as a server's, and the signing and
// encryption roles must not be swapped.
TEST_F(Pki, EachSideAcceptsOnlyAPairIssuedForItsSideAndRoles) {
  const std::string dir = dir_.string();
  issue_leaf(dir, "odd-sign-nonrepudiation", "keyUsage = critical, nonRepudiation\nextendedKeyUsage = serverAuth, clientAuth");
  issue_leaf(dir, "odd-enc-data-only", "keyUsage = critical, dataEncipherment\nextendedKeyUsage = serverAuth, clientAuth");
  issue_leaf(dir, "odd-enc-agreement-only", "keyUsage = critical, keyAgreement\nextendedKeyUsage = serverAuth, clientAuth");
  issue_leaf(dir, "bare-sign", "keyUsage = critical, digitalSignature");  // no extended key usage: no restriction
  issue_leaf(dir, "bare-enc", "keyUsage = critical, keyEncipherment");
  if (HasFatalFailure()) return;

  const std::string signing_refused = "peer signing certificate's key usage does not allow signing";
  const std::string enc_refused = "peer encryption certificate's key usage does not allow key exchange";
  struct Case {
    const char* what;
    bool odd_side_is_server;  // the other side presents its own proper pair
    std::string sign, enc;
    std::string refusal;  // empty: the handshake completes
  };
  const Case cases[] = {
      {"proper server pair", true, "gmssl/server-sign", "gmssl/server-enc", ""},
      {"client-only pair as a server", true, "gmssl/driver-sign", "gmssl/driver-enc",
       "peer signing certificate is not for server use"},
      {"server pair swapped", true, "gmssl/server-enc", "gmssl/server-sign", signing_refused},
      {"server signing without digitalSignature", true, "odd-sign-nonrepudiation", "gmssl/server-enc", signing_refused},
      {"server encryption with dataEncipherment only", true, "gmssl/server-sign", "odd-enc-data-only", enc_refused},
      {"server encryption with keyAgreement only", true, "gmssl/server-sign", "odd-enc-agreement-only", ""},
      {"server pair without extended key usage", true, "bare-sign", "bare-enc", ""},
      {"proper client pair", false, "gmssl/driver-sign", "gmssl/driver-enc", ""},
      {"server-only pair as a client", false, "gmssl/server-sign", "gmssl/server-enc",
       "peer signing certificate is not for client use"},
      {"client signing certificate only is a server's", false, "gmssl/server-sign", "gmssl/driver-enc",
       "peer signing certificate is not for client use"},
      {"client encryption certificate only is a server's", false, "gmssl/driver-sign", "gmssl/server-enc",
       "peer encryption certificate is not for client use"},
      {"client pair swapped", false, "gmssl/driver-enc", "gmssl/driver-sign", signing_refused},
      {"client encryption with dataEncipherment only", false, "gmssl/driver-sign", "odd-enc-data-only", enc_refused},
      {"client pair without extended key usage", false, "bare-sign", "bare-enc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides verify: the client always, the server by asking for a pair.
    auto client_ctx = c.odd_side_is_server ? pair_context(Context::Role::client, dir, "gmssl/driver-sign",
                                                          "gmssl/driver-enc")
                                           : pair_context(Context::Role::client, dir, c.sign, c.enc);
    auto server_ctx = c.odd_side_is_server ? pair_context(Context::Role::server, dir, c.sign, c.enc)
                                           : pair_context(Context::Role::server, dir, "gmssl/server-sign",
                                                          "gmssl/server-enc");
    Pair pair;
    Session client(client_ctx, *pair.client);
    Session server(server_ctx, *pair.server);
    bool server_ok = false;
    std::thread peer([&] {
      server_ok = server.accept().ok();
      pair.server->shut();
    });
    const bool client_ok = client.connect().ok();
    pair.client->shut();
    peer.join();
    if (c.refusal.empty()) {
      EXPECT_TRUE(client_ok) << client.error();
      EXPECT_TRUE(server_ok) << server.error();
      continue;
    }
    EXPECT_FALSE(client_ok);
    EXPECT_FALSE(server_ok);
    Session& refusing = c.odd_side_is_server ? client : server;
    Session& refused = c.odd_side_is_server ? server : client;
    EXPECT_EQ(refusing.error(), c.refusal);
    EXPECT_EQ(refused.error(), "peer sent fatal alert 43");
  }
}

// Records only what the client sends, then ends the stream.
class CaptureTransport final : public platform::BytePipe {
 public:
  long write_some(const void* b, std::size_t n) override {
    auto p = static_cast<const std::uint8_t*>(b);
    sent.insert(sent.end(), p, p + n);
    return static_cast<long>(n);
  }
  long read_some(void*, std::size_t) override { return 0; }
  Bytes sent;
};

TEST_F(Pki, ClientHelloIsTheBareTlcpHello) {
  CaptureTransport t;
  Session client(context(Context::Role::client, "gmssl/driver", ""), t);
  EXPECT_FALSE(client.connect());
  ASSERT_EQ(t.sent.size(), 52u);
  // Record header with version 0x0101 from the very first record, then the
  // ClientHello: version, 32-byte random, empty session id, two suites (GCM
  // first), null compression and no extensions at all.
  EXPECT_EQ(Bytes(t.sent.begin(), t.sent.begin() + 11), (Bytes{0x16, 0x01, 0x01, 0x00, 0x2f, 0x01, 0x00, 0x00, 0x2b, 0x01, 0x01}));
  EXPECT_EQ(Bytes(t.sent.begin() + 43, t.sent.end()), (Bytes{0x00, 0x00, 0x04, 0xe0, 0x53, 0xe0, 0x13, 0x01, 0x00}));
}

TEST_F(Pki, ContextRefusesMismatchedOrForeignFiles) {
  Context ctx(Context::Role::client);
  EXPECT_FALSE(ctx.use_sign_certificate_file(path("gmssl/missing.crt")));
  EXPECT_FALSE(ctx.use_sign_certificate_file(path("ssl/driver.crt")));  // not SM2
  EXPECT_FALSE(ctx.use_sign_certificate_file(path("gmssl/driver-sign.key")));
  EXPECT_TRUE(ctx.use_sign_certificate_file(path("gmssl/driver-sign.crt")));
  EXPECT_FALSE(ctx.use_sign_private_key_file(path("gmssl/driver-enc.key")));  // not this certificate's key
  EXPECT_TRUE(ctx.use_sign_private_key_file(path("gmssl/driver-sign.key")));
  EXPECT_FALSE(ctx.has_credentials());
  EXPECT_FALSE(ctx.load_verify_file(path("gmssl/driver-enc.key")));
}

Bytes read_file(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}
void write_file(const std::string& p, ByteView b) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

TEST_F(Pki, Sm2InteroperatesWithTheOpensslCommand) {
  const std::string msg = path("msg.bin"), sig = path("sig.bin"), ct = path("ct.bin"), pt = path("pt.bin");
  const Bytes message = sm3(view("a CertificateVerify hash stands here"));
  write_file(msg, message);
  const std::string id = " -rawin -digest sm3 -pkeyopt distid:1234567812345678";

  // Our signature verifies in openssl with the TLCP ID (and not without it).
  PkeyPtr sign_key = load_private_key_file(path("gmssl/driver-sign.key"));
  auto ours = sm2_sign(sign_key.get(), message);
  ASSERT_TRUE(ours);
  write_file(sig, *ours);
  const std::string verify = "openssl pkeyutl -verify -certin -inkey " + path("gmssl/driver-sign.crt") + " -in " +
                             msg + " -sigfile " + sig + " >/dev/null 2>&1";
  EXPECT_EQ(std::system((verify + id).c_str()), 0);
  EXPECT_NE(std::system(verify.c_str()), 0);

  // openssl's signature verifies here.
  ASSERT_EQ(std::system(("openssl pkeyutl -sign -inkey " + path("gmssl/driver-sign.key") + " -in " + msg + " -out " +
                         sig + id)
                            .c_str()),
            0);
  X509Ptr cert = load_certificate_file(path("gmssl/driver-sign.crt"));
  EXPECT_TRUE(sm2_verify(X509_get0_pubkey(cert.get()), message, read_file(sig)));
  EXPECT_FALSE(sm2_verify(X509_get0_pubkey(cert.get()), sm3(message), read_file(sig)));

  // A premaster encrypted by openssl decrypts here, and the other way round.
  Bytes premaster(48, 0x01);
  write_file(pt, premaster);
  ASSERT_EQ(std::system(("openssl pkeyutl -encrypt -certin -inkey " + path("gmssl/server-enc.crt") + " -in " + pt +
                         " -out " + ct)
                            .c_str()),
            0);
  PkeyPtr enc_key = load_private_key_file(path("gmssl/server-enc.key"));
  auto plain = sm2_decrypt(enc_key.get(), read_file(ct));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, premaster);

  X509Ptr enc_cert = load_certificate_file(path("gmssl/server-enc.crt"));
  auto cipher = sm2_encrypt(X509_get0_pubkey(enc_cert.get()), premaster);
  ASSERT_TRUE(cipher);
  EXPECT_EQ((*cipher)[0], 0x30);  // DER SM2Cipher
  write_file(ct, *cipher);
  ASSERT_EQ(std::system(("openssl pkeyutl -decrypt -inkey " + path("gmssl/server-enc.key") + " -in " + ct + " -out " +
                         pt)
                            .c_str()),
            0);
  EXPECT_EQ(read_file(pt), premaster);
}

}  // namespace
}  // namespace ntls
