// Windows: Winsock 2.2, started once for the process. A SOCKET fits the int the
// Socket keeps (Windows hands out small handle values; OpenSSL relies on the
// same). Error codes given out are the errno values of the Winsock codes, so
// that the messages built from them read as on Linux.
#include "platform/socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cerrno>

#include "platform/interrupt.h"

namespace platform {

namespace {

struct Winsock {
  Winsock() {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~Winsock() {
    if (started) WSACleanup();
  }
  bool started = false;
};

void start_winsock() { static Winsock winsock; }

SOCKET handle(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }

int as_fd(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }

void set_flag(int fd, int level, int name) {
  BOOL one = TRUE;
  ::setsockopt(handle(fd), level, name, reinterpret_cast<const char*>(&one), sizeof one);
}

int errno_of(int code) {
  switch (code) {
    case WSAECONNREFUSED: return ECONNREFUSED;
    case WSAETIMEDOUT: return ETIMEDOUT;
    case WSAEHOSTUNREACH: return EHOSTUNREACH;
    case WSAENETUNREACH: return ENETUNREACH;
    case WSAECONNRESET: return ECONNRESET;
    case WSAEADDRNOTAVAIL: return EADDRNOTAVAIL;
    case WSAEACCES: return EACCES;
    case WSAEINTR: return EINTR;
    case WSAEMFILE: return EMFILE;
    case WSAENOBUFS: return ENOBUFS;
    default: return EIO;
  }
}

int one_receive(int fd, void* buffer, std::size_t n, int flags) {
  const int part = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  return ::recv(handle(fd), static_cast<char*>(buffer), part, flags);
}

// Whether a receive would not wait, after at most timeout_ms (negative: no limit).
int poll_readable(int fd, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = handle(fd);
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, timeout_ms);
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

void Socket::close() {
  if (fd_ >= 0) {
    ::closesocket(handle(fd_));
    fd_ = -1;
  }
}

// Winsock's shutdown does not end a receive another thread waits in: the
// waiting call is cancelled as well.
void Socket::shutdown_both() {
  if (fd_ < 0) return;
  ::shutdown(handle(fd_), SD_BOTH);
  CancelIoEx(reinterpret_cast<HANDLE>(handle(fd_)), nullptr);
}

long Socket::send_some(const void* bytes, std::size_t n) {
  if (fd_ < 0) return -1;
  const int part = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  return ::send(handle(fd_), static_cast<const char*>(bytes), part, 0);
}

bool Socket::send_all(const void* bytes, std::size_t n) {
  const char* p = static_cast<const char*>(bytes);
  while (n > 0) {
    long w = send_some(p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

long Socket::receive_some(void* buffer, std::size_t n) {
  if (fd_ < 0) return -1;
  return one_receive(fd_, buffer, n, 0);
}

bool Socket::readable_now() const {
  if (fd_ < 0) return true;
  return poll_readable(fd_, 0) != 0;
}

bool Socket::wait_readable(int timeout_ms) const {
  const int r = poll_readable(fd_, timeout_ms);
  return r != 0;  // an error: let the receive report it
}

bool Socket::receive_exact(void* buffer, std::size_t n) {
  char* p = static_cast<char*>(buffer);
  while (n > 0) {
    long r = receive_some(p, n);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

// Winsock has no POLLRDHUP: the end of file shows to a peeking receive once the
// bytes before it are read; a reset as POLLERR or POLLHUP.
bool Socket::peer_closed() const {
  if (fd_ < 0) return true;
  WSAPOLLFD p{};
  p.fd = handle(fd_);
  p.events = POLLRDNORM;
  const int ready = WSAPoll(&p, 1, 0);
  if (ready <= 0) return false;
  if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
  if ((p.revents & POLLRDNORM) == 0) return false;
  char byte;
  const int got = one_receive(fd_, &byte, 1, MSG_PEEK);
  if (got == 0) return true;
  return got < 0 && WSAGetLastError() != WSAEWOULDBLOCK;
}

int Socket::peek_byte() const {
  if (fd_ < 0) return -1;
  if (poll_readable(fd_, 0) <= 0) return -1;
  unsigned char byte;
  return one_receive(fd_, &byte, 1, MSG_PEEK) == 1 ? byte : -1;
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  start_winsock();
  in_addr a{};
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

std::optional<std::uint32_t> resolve_ipv4(const std::string& host) {
  if (auto a = parse_ipv4(host)) return a;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return std::nullopt;
  std::uint32_t address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(found);
  return address;
}

std::string format_ipv4(std::uint32_t address_network_order) {
  start_winsock();
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address_network_order;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port) {
  int error = 0;
  return tcp_connect(address_network_order, port, error);
}

// A Ctrl+C during the connect is seen when it returns (Windows does not cut
// the call short): the attempt is then given up.
Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port, int& error) {
  start_winsock();
  Socket s(as_fd(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.valid()) {
    error = errno_of(WSAGetLastError());
    return s;
  }
  error = 0;
  set_flag(s.fd(), SOL_SOCKET, SO_REUSEADDR);
  set_flag(s.fd(), IPPROTO_TCP, TCP_NODELAY);
  set_flag(s.fd(), SOL_SOCKET, SO_KEEPALIVE);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address_network_order;
  if (::connect(handle(s.fd()), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    error = errno_of(WSAGetLastError());
    return Socket();
  }
  if (interrupt_cut()) {
    error = EINTR;
    return Socket();
  }
  return s;
}

Socket tcp_listen(std::uint32_t address_network_order, std::uint16_t port, int backlog) {
  start_winsock();
  Socket s(as_fd(WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (!s.valid()) return s;
  // Windows' SO_REUSEADDR lets another socket take the port over: a listener
  // asks for the port to itself instead.
  set_flag(s.fd(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = address_network_order;
  if (::bind(handle(s.fd()), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return Socket();
  if (::listen(handle(s.fd()), backlog) != 0) return Socket();
  return s;
}

std::uint16_t local_port(const Socket& s) {
  sockaddr_in at{};
  int len = sizeof at;
  if (::getsockname(handle(s.fd()), reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return ntohs(at.sin_port);
}

std::optional<std::uint32_t> peer_ipv4(const Socket& s) {
  sockaddr_storage at{};
  int len = sizeof at;
  if (::getpeername(handle(s.fd()), reinterpret_cast<sockaddr*>(&at), &len) != 0 || at.ss_family != AF_INET) {
    return std::nullopt;
  }
  return reinterpret_cast<const sockaddr_in*>(&at)->sin_addr.s_addr;
}

Socket tcp_accept(const Socket& listener) {
  for (;;) {
    SOCKET accepted = ::accept(handle(listener.fd()), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) {
      set_flag(as_fd(accepted), IPPROTO_TCP, TCP_NODELAY);
      return Socket(as_fd(accepted));
    }
    const int code = WSAGetLastError();
    if (code == WSAEINTR || code == WSAECONNRESET) continue;
    return Socket();
  }
}

}  // namespace platform
