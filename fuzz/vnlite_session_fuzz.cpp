// A whole vnlite session on any client bytes: the greeting, the plain login
// text (or an own-cipher envelope), then requests: statements, parameters,
// cursors, stream loads. The session runs on one end of a socket pair; the
// other end is fed the input and drained.
//
// An input that starts with "~SSL~" plays the own-cipher client instead: the
// harness sends the real greeting, reads the server's public key, sends an
// envelope built with it around a fixed connection key and the login text (up
// to the first zero byte after "~SSL~"), and sends the rest enciphered with
// that key. Raw bytes after "~ssl~" cannot get past the envelope, since the
// key and the login text inside it are only what the server decrypts them to.
//
// One user "fuzz" with password "pw" exists, hashed with a single PBKDF2 round
// so that a valid login costs little.
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "cipher/envelope.h"
#include "cipher/transport_cipher.h"
#include "platform/socket.h"
#include "server/login_text.h"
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
    // Every input logs in afresh from the same (local) address: without the
    // waits after failed logins, and without a log on standard error.
    options.login_delay_first_ms = 0;
    auto* c = new server::ServerContext(options, server::LogSink{});
    if (!c->data.prepare()) std::abort();
    if (auto own_cipher = server::prepare_own_cipher(c->options)) c->secure.own_cipher = own_cipher.take();
    return c;
  }();
  return *made;
}

bool send_all(int fd, const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t w = ::send(fd, p + done, n - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

bool recv_all(int fd, void* buffer, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < n) {
    const ssize_t r = ::recv(fd, p + done, n - done, 0);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// The own-cipher client's side up to the first request: greeting, public key,
// envelope. On success `rest` is enciphered in place, ready to send.
bool own_cipher_client(int fd, std::string_view login_text, std::string& rest) {
  if (!send_all(fd, "~ssl~", 5)) return false;
  cipher::Number256 exponent, modulus;
  if (!recv_all(fd, exponent.data(), exponent.size()) || !recv_all(fd, modulus.data(), modulus.size())) return false;
  cipher::ConnectionKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x5a ^ (i * 29));
  cipher::mix_password_into_key(key, "");
  std::array<std::uint8_t, cipher::envelope_capacity> envelope;
  const std::size_t size = cipher::build_envelope(envelope, key, login_text, exponent, modulus);
  // A text the envelope cannot carry goes out as it is: the server sees a broken envelope.
  if (size == 0) return send_all(fd, login_text.data(), login_text.size());
  if (!send_all(fd, envelope.data(), size)) return false;
  cipher::TransportCipher c;
  cipher::transport_cipher_init(c, key.data());
  cipher::transport_encrypt(c, rest.data(), rest.size());
  return true;
}

// Where a plain login text ends: the first prefix the server takes as whole.
// A client sends nothing more before the status byte, and neither does the
// harness: the server reads the login text in chunks, so requests sent along
// with it would be read as part of it.
std::size_t plain_login_end(std::string_view input) {
  const std::size_t scan = std::min<std::size_t>(input.size(), 2048);
  for (std::size_t i = 0; i < scan; ++i) {
    if (input[i] == '\'' && server::login_text_complete(input.substr(0, i + 1))) return i + 1;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  server::ServerContext& ctx = context();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const int client = fds[1];
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool own_cipher = input.substr(0, 5) == "~SSL~";
  const std::size_t login_end = own_cipher ? 0 : plain_login_end(input);
  std::promise<void> key_read, status_seen;
  std::thread writer([client, input, own_cipher, login_end, &key_read, &status_seen] {
    std::string rest(input);
    bool go = true;
    if (own_cipher) {
      const std::size_t end = input.find('\0', 5);
      const std::string_view login_text = input.substr(5, end == std::string_view::npos ? end : end - 5);
      rest = end == std::string_view::npos ? std::string() : std::string(input.substr(end + 1));
      go = own_cipher_client(client, login_text, rest);
      key_read.set_value();
    } else if (login_end > 0) {
      key_read.set_value();
      go = send_all(client, input.data(), login_end);
      if (go) status_seen.get_future().wait();
      rest = std::string(input.substr(login_end));
    } else {
      key_read.set_value();
    }
    if (go) send_all(client, rest.data(), rest.size());
    ::shutdown(client, SHUT_WR);
  });
  std::thread reader([client, &key_read, &status_seen] {
    key_read.get_future().wait();  // the public key is the writer's to read
    char buffer[65536];
    bool first = true;
    for (;;) {
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (first) status_seen.set_value();  // the status byte, or the end
      first = false;
      if (n <= 0) break;
    }
  });
  {
    server::Session session(ctx, platform::Socket(fds[0]));
    session.run();
  }
  writer.join();
  reader.join();
  ::close(client);
  return 0;
}
