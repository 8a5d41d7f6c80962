// Records server flights for ntls_client_fuzz: a real TLCP server (this
// project's, with the test PKI) answers a client set up exactly as the fuzz
// target's, with the same fixed random stream, and everything the server sends
// is written out as a seed. Each seed is then replayed through a fresh client
// over memory, as the fuzz target will, to show that it still gets as far.
//
//   ntls_seed_maker PKI_DIR OUT_DIR
//
// PKI_DIR is what scripts/make-test-pki.sh makes (gmssl/server-*, gmssl/ca.crt).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/fixed_random.h"
#include "fuzz/ntls_memory_transport.h"
#include "ntls/session.h"

namespace {

class FdTransport final : public platform::BytePipe {
 public:
  FdTransport(int fd, std::string* record) : fd_(fd), record_(record) {}
  ~FdTransport() override { ::close(fd_); }
  long write_some(const void* b, std::size_t n) override {
    const long w = ::send(fd_, b, n, MSG_NOSIGNAL);
    if (w > 0 && record_ != nullptr) record_->append(static_cast<const char*>(b), static_cast<std::size_t>(w));
    return w;
  }
  long read_some(void* b, std::size_t n) override { return ::recv(fd_, b, n, 0); }

 private:
  int fd_;
  std::string* record_;
};

struct Scenario {
  const char* name;
  std::vector<std::uint16_t> server_suites;
  bool server_asks_certificate;
  bool expect_connect;
};

// The client side, identical in the recording, in the replay and in the fuzz target.
struct ClientRun {
  bool connected = false;
  std::string error;
  std::string data;
};

ClientRun run_client(platform::BytePipe& transport) {
  static const auto context = std::make_shared<const ntls::Context>(ntls::Context::Role::client);
  fuzzing::restart_fixed_random();
  ClientRun run;
  ntls::Session session(context, transport);
  run.connected = session.connect().ok();
  if (run.connected && session.write("login", 5) == 5) {
    char buffer[512];
    long n;
    while ((n = session.read(buffer, sizeof buffer)) > 0) run.data.append(buffer, static_cast<std::size_t>(n));
  }
  run.error = session.error();
  return run;
}

bool load(ntls::Context& ctx, const std::string& pki, bool with_ca) {
  return ctx.use_sign_certificate_file(pki + "/gmssl/server-sign.crt") &&
         ctx.use_sign_private_key_file(pki + "/gmssl/server-sign.key") &&
         ctx.use_enc_certificate_file(pki + "/gmssl/server-enc.crt") &&
         ctx.use_enc_private_key_file(pki + "/gmssl/server-enc.key") &&
         (!with_ca || ctx.load_verify_file(pki + "/gmssl/ca.crt"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PKI_DIR OUT_DIR\n", argv[0]);
    return 2;
  }
  const std::string pki = argv[1], out_dir = argv[2];
  fuzzing::install_fixed_openssl_random();
  const Scenario scenarios[] = {
      {"flight_gcm", {ntls::ecc_sm4_gcm_sm3}, false, true},
      {"flight_cbc", {ntls::ecc_sm4_cbc_sm3}, false, true},
      // The client has no pair to offer: it answers with an empty list, which
      // this server refuses with an alert after the client's flight.
      {"flight_certificate_request", {ntls::ecc_sm4_gcm_sm3, ntls::ecc_sm4_cbc_sm3}, true, false},
  };
  int failures = 0;
  for (const Scenario& s : scenarios) {
    auto server_ctx = std::make_shared<ntls::Context>(ntls::Context::Role::server);
    if (!load(*server_ctx, pki, s.server_asks_certificate)) {
      std::fprintf(stderr, "%s: cannot load the PKI from %s\n", s.name, pki.c_str());
      return 1;
    }
    server_ctx->set_cipher_suites(s.server_suites);
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 1;
    std::string recorded;
    ClientRun live;
    {
      FdTransport client_side(fds[0], nullptr);
      auto server_side = std::make_unique<FdTransport>(fds[1], &recorded);
      std::thread server([&server_ctx, &server_side] {
        fuzzing::restart_fixed_random(0xfeed);
        ntls::Session session(server_ctx, *server_side);
        if (session.accept()) {
          char login[5];
          std::size_t got = 0;
          while (got < sizeof login) {
            const long n = session.read(login + got, sizeof login - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
          }
          // A reply in two records, then close_notify.
          session.write("K\0\0\0\1", 5);
          session.write("reply", 5);
          session.shutdown();
        }
        server_side.reset();  // end of stream for the client
      });
      live = run_client(client_side);
      server.join();
    }
    for (const std::uint8_t options : {0, 7}) {
      const std::string seed = std::string(1, static_cast<char>(options)) + recorded;
      fuzzing::NtlsMemoryTransport replay_transport(recorded, options == 0 ? 65536 : options);
      const ClientRun replay = run_client(replay_transport);
      const bool same = replay.connected == live.connected && replay.data == live.data && replay.error == live.error;
      const bool ok = same && live.connected == s.expect_connect;
      std::printf("%-28s options %u: %zu bytes, connected %d, %zu data bytes, \"%s\"%s\n", s.name, options,
                  seed.size(), replay.connected, replay.data.size(), replay.error.c_str(),
                  ok ? "" : same ? " UNEXPECTED" : " REPLAY DIFFERS");
      if (!ok) {
        ++failures;
        continue;
      }
      std::ofstream(out_dir + "/" + s.name + "_" + std::to_string(options), std::ios::binary) << seed;
    }
  }
  return failures == 0 ? 0 : 1;
}
