// server/login_guard.h - slows password guessing down and logs refused logins.
//
// Failed logins are counted over the last minute in lanes: one per client
// address and user name, and one per user name over all addresses. A login
// waits before its password is checked:
//   - after its lane's failures: from the third on, 250 ms, then twice as long
//     after each further failure, at most 4 s (ServerOptions::
//     login_delay_first_ms and login_delay_cap_ms); once a lane has failed,
//     its logins take these turns one after the other as if the checks still
//     waiting had failed too, so parallel connections guess no faster than
//     one;
//   - after the name's last failure from any address, by the same schedule
//     over the name's failures: guessing one name from many addresses is
//     paced as well, and the owner of a name under attack waits at most the
//     longest delay;
//   - for the one password check of its address in progress: an address has
//     one check at a time, logins of lanes without failures first.
// A login whose turn would come later than the longest delay is refused
// unchecked: it costs no password check and no log line. Only logins wait;
// the sessions already logged in never do.
//
// The log names the user (made printable) and the address, never the
// password. An address gets a line for each of its first few failed logins in
// a minute; what follows in that minute is summed up in one line.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // may wait. After Turn::check, checked() must follow.
  Turn wait_turn(std::optional<std::uint32_t> address, std::string_view user);
  // The password check is over: frees the address's check; a wrong user name
  // or password (ok false) is counted in its lanes and logged.
  void checked(std::optional<std::uint32_t> address, std::string_view user, bool ok);
  // Ends every wait with Turn::stopping, now and from now on; writes the
  // summaries of the minute.
  void stop();
  void log(const std::string& line) const {
    if (log_) log_(line);
  }

 private:
  struct Failures {
    std::deque<std::int64_t> times;  // of the last minute, oldest first
    std::int64_t next_turn = 0;      // no login of the lane is checked before
    int taken = 0;                   // logins waiting or being checked
    std::uint64_t failed_total = 0;  // failures ever counted
  };
  struct Address {
    bool checking = false;               // a password check of the address runs
    std::deque<std::uint64_t> clean;     // waiting for the check: lanes without failures
    std::deque<std::uint64_t> suspect;   // and lanes with failures
    // The log's minute: lines written, what was left out of them.
    std::int64_t minute_start = 0;
    int lines = 0;
    int failed_unlogged = 0;
    int refused = 0;
    std::string names;  // of the failures left out, a few
  };
  std::int64_t delay_after(std::size_t failures) const;
  static void drop_old(Failures& f, std::int64_t now);
  // With mutex_ held: starts the address's next log minute when its last one
  // is over, returning that one's summary (empty when nothing was left out).
  std::string roll_minute(std::uint32_t key, Address& a, std::int64_t now);
  std::vector<std::string> roll_minutes(std::int64_t now, bool all);
  void forget_idle(std::int64_t now);

  const std::int64_t first_delay_ms_;
  const std::int64_t delay_cap_ms_;
  LogSink log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::uint64_t next_ticket_ = 1;
  std::map<std::pair<std::uint32_t, std::string>, Failures> lanes_;  // by address and upper-case name
  std::unordered_map<std::string, Failures> names_;                 // by upper-case name
  std::unordered_map<std::uint32_t, Address> addresses_;
};

}  // namespace server
