// platform/socket_system.h - for platform's socket files only: the system's
// socket headers, and the start the host's network calls want.
#pragma once

// The headers' names are the one thing here that differs by host.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

#include <cstdint>

namespace platform {

// The address and port as the connect and bind calls take them.
inline sockaddr_in ipv4_endpoint(std::uint32_t address_network_order, std::uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = address_network_order;
  return at;
}

// Makes the network calls ready (Winsock's start on Windows); each host's
// socket.cpp defines it, and any call may repeat it.
void start_network();

}  // namespace platform
