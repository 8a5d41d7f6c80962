// A server for measuring vnconsole alone: it answers every SELECT with one
// reply encoded in memory before the first connection (N rows of integer,
// bigint, varchar(20), numeric(10,2), timestamp, the benchmark's rows), so
// the reply leaves at the speed of memory and loopback TCP, and whatever time
// a client takes beyond that is the client's own. Plain logins only, one
// connection at a time, 127.0.0.1 only; any other statement is answered "K".
//
//   canned_reply_server ROWS     # prints "listening on 127.0.0.1:PORT reply_bytes N"
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
  out.append(b, 4);
}

void put_be64(std::string& out, std::uint64_t v) {
  put_be32(out, static_cast<std::uint32_t>(v >> 32));
  put_be32(out, static_cast<std::uint32_t>(v));
}

void put_text(std::string& out, const std::string& text) {
  put_be32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

void put_column(std::string& out, const char* name, std::int32_t type, std::int32_t size) {
  put_text(out, name);
  put_be32(out, static_cast<std::uint32_t>(type));
  put_be32(out, static_cast<std::uint32_t>(size));
  put_be32(out, 0);
}

std::string encode_reply(long rows) {
  std::string out;
  out.reserve(static_cast<std::size_t>(rows) * 64 + 256);
  out += 'A';
  put_be32(out, 5);
  put_column(out, "BIG.A", 5, 0);                // INTEGER
  put_column(out, "BIG.B", 6, 0);                // BIGINT
  put_column(out, "BIG.C", 30, 20);              // CHAR(20)
  put_column(out, "BIG.D", 7, (10 << 16) | 2);   // NUMERIC(10,2)
  put_column(out, "BIG.E", 13, 0);               // DATETIME
  char text[64];
  for (long x = 1; x <= rows; ++x) {
    out += 'R';
    put_be32(out, 4);
    put_be32(out, static_cast<std::uint32_t>(x));
    put_be32(out, 8);
    put_be64(out, static_cast<std::uint64_t>(x) * 1000003u);
    put_text(out, "name" + std::to_string(x));
    std::snprintf(text, sizeof text, "%ld.%02ld", (x % 10000000) / 100, (x % 10000000) % 100);
    put_text(out, text);
    put_be32(out, 8);
    put_be64(out, static_cast<std::uint64_t>(1600000000 + x * 37) * 1000u);
  }
  out += 'K';
  return out;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Buffered reads from one connection.
class Reader {
 public:
  explicit Reader(int fd) : fd_(fd) {}
  bool byte(char& c) {
    if (pos_ == end_) {
      const ssize_t r = ::recv(fd_, buf_, sizeof buf_, 0);
      if (r <= 0) return false;
      pos_ = 0;
      end_ = static_cast<std::size_t>(r);
    }
    c = buf_[pos_++];
    return true;
  }
  bool exact(std::string& out, std::size_t n) {
    out.clear();
    char c;
    while (out.size() < n) {
      if (!byte(c)) return false;
      out += c;
    }
    return true;
  }
  bool be32(std::uint32_t& v) {
    std::string b;
    if (!exact(b, 4)) return false;
    v = (std::uint32_t{static_cast<unsigned char>(b[0])} << 24) | (std::uint32_t{static_cast<unsigned char>(b[1])} << 16) |
        (std::uint32_t{static_cast<unsigned char>(b[2])} << 8) | std::uint32_t{static_cast<unsigned char>(b[3])};
    return true;
  }
  // The login text ends with the quoted version value.
  bool login() {
    std::string text;
    char c;
    while (text.size() < 4096) {
      if (!byte(c)) return false;
      text += c;
      if (c == '\'' && text.find("version") != std::string::npos &&
          std::count(text.begin() + static_cast<long>(text.find("version")), text.end(), '\'') == 2) {
        return true;
      }
    }
    return false;
  }

 private:
  int fd_;
  char buf_[65536];
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

bool starts_with_select(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\r\n");
  if (i == std::string::npos || text.size() - i < 6) return false;
  for (const char* w = "select"; *w != '\0'; ++w, ++i) {
    if ((text[i] | 0x20) != *w) return false;
  }
  return true;
}

void serve(int fd, const std::string& reply) {
  Reader in(fd);
  if (!in.login() || !write_all(fd, "K", 1)) return;
  for (;;) {
    char marker;
    std::uint32_t length = 0, params = 0;
    std::string text, zero;
    if (!in.byte(marker) || marker != '?' || !in.be32(length) || length > (1u << 20) || !in.exact(text, length) ||
        !in.exact(zero, 1) || !in.be32(params) || params != 0) {
      return;
    }
    if (starts_with_select(text)) {
      if (!write_all(fd, reply.data(), reply.size())) return;
    } else if (!write_all(fd, "K", 1)) {
      return;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000000;
  const std::string reply = encode_reply(rows);
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener, 8) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    std::perror("canned_reply_server");
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u reply_bytes %zu\n", ntohs(a.sin_port), reply.size());
  std::fflush(stdout);
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    serve(fd, reply);
    ::close(fd);
  }
}
