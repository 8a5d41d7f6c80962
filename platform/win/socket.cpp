// Windows: Winsock 2.2, started once for the process. A SOCKET fits the int the
// Socket keeps (Windows hands out small handle values; OpenSSL relies on the
// same). Error codes given out are the errno values of the Winsock codes, so
// that the messages built from them read as on Linux.
#include "platform/socket.h"
#include "platform/socket_system.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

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

// Winsock shows no end of file behind bytes not read yet (no POLLRDHUP, no
// POLLHUP after an orderly close): the look for the peer's end takes those
// bytes in and keeps them here, and the receives hand them out first.
constexpr std::size_t most_held = 1 << 20;
std::mutex held_mutex;
std::map<int, std::string> held;  // by socket; entries only while bytes are kept
std::atomic<int> sockets_holding{0};

// Up to n kept bytes into buffer (taken unless peeking); -1 when none are kept.
long from_held(int fd, void* buffer, std::size_t n, bool peek) {
  if (sockets_holding.load() == 0) return -1;
  std::lock_guard<std::mutex> lock(held_mutex);
  auto it = held.find(fd);
  if (it == held.end()) return -1;
  const std::size_t k = std::min(n, it->second.size());
  std::memcpy(buffer, it->second.data(), k);
  if (!peek) {
    it->second.erase(0, k);
    if (it->second.empty()) {
      held.erase(it);
      sockets_holding.fetch_sub(1);
    }
  }
  return static_cast<long>(k);
}

bool holds_bytes(int fd) {
  if (sockets_holding.load() == 0) return false;
  std::lock_guard<std::mutex> lock(held_mutex);
  return held.count(fd) != 0;
}

void keep(int fd, const char* bytes, std::size_t n) {
  std::lock_guard<std::mutex> lock(held_mutex);
  auto [it, added] = held.try_emplace(fd);
  if (added) sockets_holding.fetch_add(1);
  it->second.append(bytes, n);
}

std::size_t held_size(int fd) {
  std::lock_guard<std::mutex> lock(held_mutex);
  auto it = held.find(fd);
  return it == held.end() ? 0 : it->second.size();
}

void forget_held(int fd) {
  if (sockets_holding.load() == 0) return;
  std::lock_guard<std::mutex> lock(held_mutex);
  if (held.erase(fd) != 0) sockets_holding.fetch_sub(1);
}

// Whether a receive would not wait, after at most timeout_ms (negative: no limit).
int poll_readable(int fd, int timeout_ms) {
  WSAPOLLFD p{};
  p.fd = handle(fd);
  p.events = POLLRDNORM;
  return WSAPoll(&p, 1, timeout_ms);
}

}  // namespace

void start_network() { start_winsock(); }

void Socket::close() {
  if (fd_ >= 0) {
    forget_held(fd_);
    ::closesocket(handle(fd_));
    fd_ = -1;
  }
}

void Socket::close_with_reset() {
  if (fd_ < 0) return;
  const linger abort_on_close{1, 0};
  ::setsockopt(handle(fd_), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort_on_close),
               sizeof abort_on_close);
  close();
}

void Socket::set_receive_timeout(int ms) {
  if (fd_ < 0) return;
  const DWORD limit = static_cast<DWORD>(ms);
  ::setsockopt(handle(fd_), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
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

long Socket::receive_some(void* buffer, std::size_t n) {
  if (fd_ < 0) return -1;
  if (n > 0) {
    const long kept = from_held(fd_, buffer, n, false);
    if (kept > 0) return kept;
  }
  return one_receive(fd_, buffer, n, 0);
}

bool Socket::readable_now() const {
  if (fd_ < 0 || holds_bytes(fd_)) return true;
  return poll_readable(fd_, 0) != 0;
}

bool Socket::wait_readable(int timeout_ms) const {
  if (holds_bytes(fd_)) return true;
  const int r = poll_readable(fd_, timeout_ms);
  return r != 0;  // an error: let the receive report it
}

// Bytes waiting are taken in (and kept for the receives) until what follows
// them shows: nothing yet, the end of file, or a reset.
bool Socket::peer_closed() const {
  if (fd_ < 0) return true;
  for (;;) {
    WSAPOLLFD p{};
    p.fd = handle(fd_);
    p.events = POLLRDNORM;
    const int ready = WSAPoll(&p, 1, 0);
    if (ready <= 0) return false;  // nothing to report, or no answer: the request will find out
    if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return true;
    if ((p.revents & POLLRDNORM) == 0) return false;
    u_long waiting = 0;
    if (ioctlsocket(handle(fd_), FIONREAD, &waiting) != 0) return true;
    if (waiting == 0) {
      char byte;
      const int got = one_receive(fd_, &byte, 1, MSG_PEEK);
      return got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK);
    }
    if (held_size(fd_) + waiting > most_held) return false;
    std::string bytes(waiting, '\0');
    const int got = one_receive(fd_, bytes.data(), bytes.size(), 0);
    if (got <= 0) return true;
    keep(fd_, bytes.data(), static_cast<std::size_t>(got));
  }
}

int Socket::peek_byte() const {
  if (fd_ < 0) return -1;
  unsigned char byte;
  if (from_held(fd_, &byte, 1, true) == 1) return byte;
  if (poll_readable(fd_, 0) <= 0) return -1;
  return one_receive(fd_, &byte, 1, MSG_PEEK) == 1 ? byte : -1;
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
  sockaddr_in to = ipv4_endpoint(address_network_order, port);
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
  sockaddr_in at = ipv4_endpoint(address_network_order, port);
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
