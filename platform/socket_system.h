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

namespace platform {

// Makes the network calls ready (Winsock's start on Windows); each host's
// socket.cpp defines it, and any call may repeat it.
void start_network();

}  // namespace platform
