// A whole vnlite session on any client bytes: the greeting, the plain login
// text (or an own-cipher envelope), then requests: statements, parameters,
// cursors, stream loads. The session runs on one end of a socket pair; the
// other end is fed the input and drained.
//
// One user "fuzz" with password "pw" exists, hashed with a single PBKDF2 round
// so that a valid login costs little.
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/socket.h"
#include "server/session.h"

namespace {

std::string make_data_dir() {
  char pattern[] = "/tmp/vnfuzz-vnlite-XXXXXX";
  const char* made = mkdtemp(pattern);
  if (!made) std::abort();
  const std::string dir(made);
  const unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  unsigned char hash[32];
  if (PKCS5_PBKDF2_HMAC("pw", 2, salt, sizeof salt, 1, EVP_sha256(), sizeof hash, hash) != 1) std::abort();
  std::string line = "fuzz 1 ";
  char hex[3];
  for (unsigned char b : salt) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    line += hex;
  }
  line += " 1 ";
  for (unsigned char b : hash) {
    std::snprintf(hex, sizeof hex, "%02x", b);
    line += hex;
  }
  std::FILE* f = std::fopen((dir + "/users").c_str(), "w");
  if (!f) std::abort();
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
  return dir;
}

server::ServerContext& context() {
  static server::ServerContext* made = [] {
    server::ServerOptions options;
    options.data_dir = make_data_dir();
    options.login_timeout_ms = 2000;
    options.max_idle_seconds = 5;
    // Small limits, so the limit paths are reachable from short inputs.
    options.max_statement_bytes = 1 << 16;
    options.max_value_bytes = 1 << 16;
    options.max_request_bytes = 1 << 18;
    options.max_fetch_rows = 1000;
    auto* c = new server::ServerContext{options, server::DataDirectory(options.data_dir),
                                        server::UserStore(options.data_dir), {}, {}, {}};
    std::string error;
    if (!c->data.prepare(error)) std::abort();
    c->secure.own_cipher = server::prepare_own_cipher(c->options, error);
    return c;
  }();
  return *made;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server::ServerContext& ctx = context();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const int client = fds[1];
  std::thread writer([client, data, size] {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(client, data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::shutdown(client, SHUT_WR);
  });
  std::thread reader([client] {
    char buffer[65536];
    while (::recv(client, buffer, sizeof buffer, 0) > 0) {
    }
  });
  {
    server::Session session(ctx, platform::Socket(fds[0]), false);
    session.run();
  }
  writer.join();
  reader.join();
  ::close(client);
  return 0;
}
