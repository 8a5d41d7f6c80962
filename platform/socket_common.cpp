// What a Socket does the same on every host, through the host's calls
// (socket.cpp).
#include "platform/socket.h"
#include "platform/socket_system.h"

namespace platform {

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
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

Socket tcp_connect(std::uint32_t address_network_order, std::uint16_t port) {
  int error = 0;
  return tcp_connect(address_network_order, port, error);
}

std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
  start_network();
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
  start_network();
  char text[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = address_network_order;
  ::inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

}  // namespace platform
