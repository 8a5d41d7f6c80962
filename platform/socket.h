// platform/socket.h - IPv4 TCP sockets, blocking, with the options the login uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Owns one socket descriptor; closes it when destroyed.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close();
  // Closes at once with a reset instead of the orderly end of the stream, as
  // the system of a peer that crashed does.
  void close_with_reset();
  // A receive that waits longer than `ms` milliseconds fails (0: no limit).
  void set_receive_timeout(int ms);
  // Stops both directions without giving up the descriptor: a thread blocked in
  // a receive on this socket returns at once.
  void shutdown_both();

  // One send call's worth; returns the bytes sent, or 0 or less on failure.
  long send_some(const void* bytes, std::size_t n);
  // Sends all n bytes; false when the socket failed.
  bool send_all(const void* bytes, std::size_t n);
  // One receive; returns the bytes received, 0 when the peer closed, less on error.
  long receive_some(void* buffer, std::size_t n);
  // Receives exactly n bytes; false when the peer closed or an error came first.
  bool receive_exact(void* buffer, std::size_t n);
  // True when a receive would not wait: bytes, a close or an error are there.
  bool readable_now() const;
  // Waits until a receive would not wait, for at most timeout_ms (negative: no
  // limit); false when the time ran out first.
  bool wait_readable(int timeout_ms) const;

  // Without blocking and without taking a byte: true when the peer has closed
  // its end (end of file) or reset the connection, or the socket is closed
  // here. Bytes waiting to be read do not count: they may come before the end.
  bool peer_closed() const;
  // The first byte waiting to be read, left where it is; -1 when none is
  // waiting. Never blocks.
  int peek_byte() const;

 private:
  int fd_ = -1;
};

// Parses a dotted IPv4 address; returns it in network byte order.
std::optional<std::uint32_t> parse_ipv4(const std::string& text);
// A dotted IPv4 address, or else the first IPv4 address of a host-name look-up.
std::optional<std::uint32_t> resolve_ipv4(const std::string& host);
std::string format_ipv4(std::uint32_t address_network_order);

// Connects a blocking IPv4 stream socket with SO_REUSEADDR, TCP_NODELAY and
// SO_KEEPALIVE set; an invalid Socket on failure.
Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port);
// The same; on failure `error` holds the system's errno value (its words:
// platform::error_text).
Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port, int& error);

// A listening socket on the address and port (0 picks a free port).
Socket tcp_listen(std::uint32_t address_network_order, std::uint16_t port, int backlog = 64);
// The port a bound socket listens on.
std::uint16_t local_port(const Socket& s);
// The IPv4 address (network byte order) of a connected socket's peer; nullopt
// for a socket of another family or one that is not connected.
std::optional<std::uint32_t> peer_ipv4(const Socket& s);
// Waits for the next connection; an invalid Socket when the listener failed or was shut down.
Socket tcp_accept(const Socket& listener);

}  // namespace platform
