#include "server/options.h"

#include <cstdlib>

#include "platform/socket.h"

namespace server {

namespace {
bool parse_int(const std::string& text, long low, long high, long& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < low || v > high) return false;
  out = v;
  return true;
}
}  // namespace

platform::Result<ServerOptions> parse_command_line(const std::vector<std::string>& args) {
  ServerOptions o;
  bool demo = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= args.size()) return false;
      into = args[++i];
      return true;
    };
    auto missing = [&] { return platform::Status::failure(a + " needs a value"); };
    std::string v;
    long n = 0;
    if (a == "--data") {
      if (!value(o.data_dir)) return missing();
    } else if (a == "--listen") {
      if (!value(v)) return missing();
      std::size_t colon = v.rfind(':');
      std::optional<std::uint32_t> address =
          colon == std::string::npos ? std::nullopt : platform::parse_ipv4(v.substr(0, colon));
      if (!address || !parse_int(v.substr(colon + 1), 0, 65535, n)) {
        return platform::Status::failure("--listen wants ADDRESS:PORT, like 127.0.0.1:5138");
      }
      o.listen_address = *address;
      o.listen_port = static_cast<std::uint16_t>(n);
    } else if (a == "--max-idle-time") {
      if (!value(v)) return missing();
      if (!parse_int(v, 1, 2147483, n)) {
        return platform::Status::failure("--max-idle-time wants a number of seconds from 1 to 2147483");
      }
      o.max_idle_seconds = static_cast<int>(n);
    } else if (a == "--max-sessions") {
      if (!value(v)) return missing();
      if (!parse_int(v, 1, 10000, n)) {
        return platform::Status::failure("--max-sessions wants a number from 1 to 10000");
      }
      o.max_sessions = static_cast<int>(n);
    } else if (a == "--max-sessions-per-user") {
      if (!value(v)) return missing();
      if (!parse_int(v, 0, 10000, n)) {
        return platform::Status::failure("--max-sessions-per-user wants a number from 0 (no limit) to 10000");
      }
      o.max_sessions_per_user = static_cast<int>(n);
    } else if (a == "--max-pending-logins") {
      if (!value(v)) return missing();
      if (!parse_int(v, 1, 10000, n)) {
        return platform::Status::failure("--max-pending-logins wants a number from 1 to 10000");
      }
      o.max_pending_logins = static_cast<int>(n);
    } else if (a == "--login-timeout") {
      if (!value(v)) return missing();
      if (!parse_int(v, 1, 3600, n)) {
        return platform::Status::failure("--login-timeout wants a number of seconds from 1 to 3600");
      }
      o.login_timeout_ms = static_cast<int>(n) * 1000;
    } else if (a == "--statement-time-limit") {
      if (!value(v)) return missing();
      if (!parse_int(v, 0, 2147483, n)) {
        return platform::Status::failure(
            "--statement-time-limit wants a number of seconds from 0 (no limit) to 2147483");
      }
      o.statement_time_limit_seconds = static_cast<int>(n);
    } else if (a == "--memory-budget") {
      if (!value(v)) return missing();
      if (!parse_int(v, 16, 1L << 30, n)) {
        return platform::Status::failure("--memory-budget wants a number of MiB from 16 to 1073741824");
      }
      o.memory_budget_mib = n;
    } else if (a == "--max-cursors-per-session") {
      if (!value(v)) return missing();
      if (!parse_int(v, 1, 10000, n)) {
        return platform::Status::failure("--max-cursors-per-session wants a number from 1 to 10000");
      }
      o.max_cursors_per_session = static_cast<int>(n);
    } else if (a == "--tls-dir") {
      if (!value(o.tls_dir)) return missing();
    } else if (a == "--ntls-dir") {
      if (!value(o.ntls_dir)) return missing();
    } else if (a == "--add-user") {
      if (!value(o.user_to_add)) return missing();
      o.action = Action::add_user;
    } else if (a == "--admin") {
      o.add_as_admin = true;
    } else if (a == "--reset-password") {
      o.reset_password = true;
    } else if (a == "--init-demo") {
      demo = true;
    } else {
      return platform::Status::failure("unknown argument " + a);
    }
  }
  if (o.data_dir.empty()) {
    return platform::Status::failure("--data DIR is required");
  }
  if (demo && o.action == Action::add_user) {
    return platform::Status::failure("--add-user and --init-demo are separate runs");
  }
  if (demo) o.action = Action::init_demo;
  if (o.add_as_admin && o.action != Action::add_user) {
    return platform::Status::failure("--admin goes with --add-user");
  }
  if (o.reset_password && o.action != Action::add_user) {
    return platform::Status::failure("--reset-password goes with --add-user");
  }
  return o;
}

}  // namespace server
