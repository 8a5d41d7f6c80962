// server/options.h - vnlite's command line and its limits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/result.h"

namespace server {

enum class Action { serve, add_user, init_demo };

struct ServerOptions {
  Action action = Action::serve;
  std::string data_dir;
  std::uint32_t listen_address = 0x0100007F;  // 127.0.0.1, network byte order
  std::uint16_t listen_port = 5138;
  int max_idle_seconds = 3600;
  int max_sessions = 64;
  // Places one login user may hold at once (0: only max_sessions limits).
  int max_sessions_per_user = 0;
  // Connections whose login is not decided yet hold no session place; they
  // have places of their own, and the whole login (greeting, handshake, login
  // text) must arrive within login_timeout_ms of the connection.
  int max_pending_logins = 64;
  std::string tls_dir;
  std::string ntls_dir;
  std::string user_to_add;
  bool add_as_admin = false;
  // --add-user replaces the password of a user that exists only when asked to.
  bool reset_password = false;

  // Limits on what one request may carry; each is answered with an "E"
  // message (and, where the rest of the request cannot be trusted, a close).
  std::size_t max_statement_bytes = 4u << 20;
  std::size_t max_value_bytes = 64u << 20;
  std::size_t max_request_bytes = 256u << 20;  // all values of one request
  std::int64_t max_fetch_rows = 100000;
  int login_timeout_ms = 10000;
  // A statement still running after this many seconds is interrupted (0: no
  // limit). Loads are not statements in this sense: they last as long as
  // their data keeps coming.
  int statement_time_limit_seconds = 600;
  // The server's memory budget in MiB (see memory_budget.h); 0: a quarter of
  // the machine's memory or of the control group's limit.
  std::int64_t memory_budget_mib = 0;
  // Cursors one session may have declared at once.
  int max_cursors_per_session = 8;
  // Waits after failed logins from one address (see login_guard.h); 0 turns
  // the waits off.
  int login_delay_first_ms = 250;
  int login_delay_cap_ms = 4000;
};

// Parses argv; a failure carries the message.
platform::Result<ServerOptions> parse_command_line(const std::vector<std::string>& args);

inline constexpr const char* usage_text =
    "usage: vnlite --data DIR [--listen 127.0.0.1:PORT] [--max-idle-time SECONDS] [--max-sessions N]\n"
    "              [--max-sessions-per-user N]\n"
    "              [--login-timeout SECONDS] [--max-pending-logins N] [--statement-time-limit SECONDS]\n"
    "              [--memory-budget MIB] [--max-cursors-per-session N] [--tls-dir D] [--ntls-dir D]\n"
    "       vnlite --data DIR --add-user NAME [--admin] [--reset-password]\n"
    "              (password from VNLITE_PASSWORD or a prompt; --reset-password for a user that exists)\n"
    "       vnlite --data DIR --init-demo\n"
    "       vnlite --help | --version\n";

}  // namespace server
