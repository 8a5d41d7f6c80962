#include "platform/socket.h"
#include "platform/socket_system.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/interrupt.h"

#ifndef POLLRDHUP
#define POLLRDHUP 0  // the peeking receive below still sees the end of file
#endif

namespace platform {

namespace {
// A peer that closes while we write must be an error return, not a signal.
struct IgnoreSigpipe {
  IgnoreSigpipe() { ::signal(SIGPIPE, SIG_IGN); }
};
const IgnoreSigpipe ignore_sigpipe;

void set_flag(int fd, int level, int name) {
  int one = 1;
  ::setsockopt(fd, level, name, &one, sizeof one);
}
}  // namespace

void start_network() {}

void Socket::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

void Socket::close_with_reset() {
  if (fd_ < 0) return;
  const linger abort_on_close{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  close();
}

void Socket::set_receive_timeout(int ms) {
  if (fd_ < 0) return;
  const timeval limit{ms / 1000, (ms % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

void Socket::shutdown_both() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

long Socket::send_some(const void* bytes, std::size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t w = ::send(fd_, bytes, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    return static_cast<long>(w);
  }
}

long Socket::receive_some(void* buffer, std::size_t n) {
  if (fd_ < 0) return -1;
  for (;;) {
    ssize_t r = ::recv(fd_, buffer, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return static_cast<long>(r);
  }
}

bool Socket::readable_now() const {
  if (fd_ < 0) return true;
  pollfd p{};
  p.fd = fd_;
  p.events = POLLIN;
  for (;;) {
    const int r = ::poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    return r != 0;
  }
}

bool Socket::wait_readable(int timeout_ms) const {
  pollfd p{};
  p.fd = fd_;
  p.events = POLLIN;
  for (;;) {
    int r = ::poll(&p, 1, timeout_ms);
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return true;  // let the receive report the error
  }
}

bool Socket::peer_closed() const {
  if (fd_ < 0) return true;
  // POLLRDHUP reports the peer's end of file even when bytes it sent before
  // it are still waiting; a reset shows as POLLERR or POLLHUP.
  pollfd p{fd_, POLLIN | POLLRDHUP, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) return false;  // nothing to report, or no answer: the request will find out
  if ((p.revents & (POLLERR | POLLHUP | POLLRDHUP | POLLNVAL)) != 0) return true;
  if ((p.revents & POLLIN) == 0) return false;
  // A system without POLLRDHUP still shows the end of file to a peeking receive.
  char byte;
  ssize_t got;
  do {
    got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return true;
  return got < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
}

int Socket::peek_byte() const {
  if (fd_ < 0) return -1;
  unsigned char byte;
  ssize_t got;
  do {
    got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got == 1 ? byte : -1;
}

Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port, int& error) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  error = errno;
  if (!s.valid()) return s;
  set_flag(s.fd(), SOL_SOCKET, SO_REUSEADDR);
  set_flag(s.fd(), IPPROTO_TCP, TCP_NODELAY);
  set_flag(s.fd(), SOL_SOCKET, SO_KEEPALIVE);
  sockaddr_in to = ipv4_endpoint(address_network_order, port);
  if (::connect(s.fd(), reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return s;
  error = errno;
  if (error != EINTR) return Socket();
  // The connection goes on being made after a signal: wait for it unless a
  // Ctrl+C gave the attempt up.
  for (;;) {
    if (interrupt_cut()) return Socket();
    pollfd p{s.fd(), POLLOUT, 0};
    const int r = ::poll(&p, 1, -1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      error = errno;
      return Socket();
    }
    socklen_t len = sizeof error;
    if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return Socket();
    return s;
  }
}

Socket tcp_listen(std::uint32_t address_network_order, std::uint16_t port, int backlog) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  set_flag(s.fd(), SOL_SOCKET, SO_REUSEADDR);
  sockaddr_in at = ipv4_endpoint(address_network_order, port);
  if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return Socket();
  if (::listen(s.fd(), backlog) != 0) return Socket();
  return s;
}

std::uint16_t local_port(const Socket& s) {
  sockaddr_in at{};
  socklen_t len = sizeof at;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&at), &len) != 0) return 0;
  return ntohs(at.sin_port);
}

std::optional<std::uint32_t> peer_ipv4(const Socket& s) {
  sockaddr_storage at{};
  socklen_t len = sizeof at;
  if (::getpeername(s.fd(), reinterpret_cast<sockaddr*>(&at), &len) != 0 || at.ss_family != AF_INET) return std::nullopt;
  return reinterpret_cast<const sockaddr_in*>(&at)->sin_addr.s_addr;
}

Socket tcp_accept(const Socket& listener) {
  for (;;) {
    int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      set_flag(fd, IPPROTO_TCP, TCP_NODELAY);
      return Socket(fd);
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    return Socket();
  }
}

}  // namespace platform
