// server/login_guard.h - slows password guessing down and logs refused logins.
//
// Failed logins are counted per client address over the last minute. From the
// third one on, the next login from that address waits before its password is
// checked: 250 ms, then twice as long after each further failure, at most
// 4 s (ServerOptions::login_delay_first_ms and login_delay_cap_ms). Logins from
// an address take their turns one after the other while it has failures, so
// parallel connections guess no faster than one; a login whose turn would
// come later than the longest wait is refused without a check. A login with
// the right password is accepted once its turn comes: an owner who shares an
// address with a guesser waits seconds, not minutes. Only the logins of an
// address with failures wait; nothing else does, least of all the sessions
// already logged in.
//
// The log names the user (made printable) and the address, never the password.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace server {

struct ServerOptions;

// Where the server's log lines go (one line, without a line end, per call).
// Called from any session thread.
using LogSink = std::function<void(const std::string& line)>;
// Standard error, each line after "vnlite: ".
LogSink standard_error_log();

// The address as the log shows it: dotted IPv4, or "a local socket".
std::string client_address_text(std::optional<std::uint32_t> address);
// A client-chosen text made safe for one log line: other than printable ASCII
// (and the backslash) as \xNN, at most `keep` characters kept.
std::string printable_name(std::string_view name, std::size_t keep = 64);

class LoginGuard {
 public:
  LoginGuard(const ServerOptions& options, LogSink log);
  LoginGuard(const LoginGuard&) = delete;
  LoginGuard& operator=(const LoginGuard&) = delete;

  enum class Turn {
    check,     // check the password now
    refused,   // answered without a check (logged)
    stopping,  // the server stops; end the session
  };
  // Called once the login text has been read, before the password is checked;
  // may wait (at most the longest delay).
  Turn wait_turn(std::optional<std::uint32_t> address, std::string_view user);
  // A wrong user name or password: counted against the address and logged.
  void failed(std::optional<std::uint32_t> address, std::string_view user);
  // Ends every wait with Turn::stopping, now and from now on.
  void stop();
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

 private:
  struct Failures {
    std::deque<std::int64_t> times;  // of the last minute, oldest first
    std::int64_t next_turn = 0;      // no login of the address is checked before
  };
  std::int64_t delay_after(std::size_t failures) const;
  // The address's record with failures older than a minute dropped.
  Failures& record(std::uint32_t key, std::int64_t now);
  void forget_idle(std::int64_t now);

  const std::int64_t first_delay_ms_;
  const std::int64_t delay_cap_ms_;
  LogSink log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<std::uint32_t, Failures> addresses_;
};

}  // namespace server
