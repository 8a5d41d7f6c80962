// tests/support/peer_connection.h - client connections to a FakePeer.
// Header-only: only test programs that link the client library include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "client/connection.h"
#include "client/memory_link.h"
#include "platform/socket.h"
#include "tests/support/fake_peer.h"

namespace testing_support {

// A Connection on a fresh loopback socket to the peer, as after a plain login
// but without one: the peer's script starts with the first request.
inline std::unique_ptr<client::Connection> connect_without_login(std::uint16_t port) {
  platform::Socket socket = platform::tcp_connect(*platform::parse_ipv4("127.0.0.1"), port);
  if (!socket.valid()) return nullptr;
  return client::connection_over(platform::make_socket_pipe(std::move(socket)));
}

// The plain login that plain_login() performs, as the peer sees it.
inline PeerScript plain_login_steps() {
  return {expect("login database = SYSTEM user='SYSDBA' password='secret' char_set = 'GBK'"
                 " auto_commit = 'on' version = '202'"),
          send("K")};
}

// A login to a peer on 127.0.0.1 with character set GBK and auto_commit on.
inline client::LoginRequest peer_login_request(std::uint16_t port, std::string database, std::string user,
                                               std::string password, std::string mode_name = "NSSL",
                                               bool secure = false) {
  client::LoginRequest request;
  request.mode_name = std::move(mode_name);
  request.host = "127.0.0.1";
  request.port = port;
  request.database = std::move(database);
  request.user = std::move(user);
  request.password = std::move(password);
  request.char_set = "GBK";
  request.auto_commit = true;
  request.secure = secure;
  return request;
}

inline client::LoginRequest plain_login_request(std::uint16_t port) {
  return peer_login_request(port, "SYSTEM", "SYSDBA", "secret");
}

// Logs in (plain) against a peer whose script begins with plain_login_steps().
inline std::unique_ptr<client::Connection> plain_login(std::uint16_t port, client::Notices& out) {
  return client::connect_and_login(plain_login_request(port), out).value_or(nullptr);
}

// `steps` after the plain login steps.
inline PeerScript after_plain_login(PeerScript steps) {
  PeerScript script = plain_login_steps();
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

}  // namespace testing_support
