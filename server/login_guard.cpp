#include "server/login_guard.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/socket.h"
#include "platform/wait.h"
#include "server/options.h"
#include "server/words.h"

namespace server {

namespace {

constexpr std::int64_t failure_window_ms = 60000;
// Failures of the last minute that cost nothing: mistyped passwords happen.
constexpr std::size_t free_failures = 2;
// Beyond this many, an address's count stops growing (its delay is long capped).
constexpr std::size_t max_failures_kept = 100;
// Addresses without failures in the last minute are forgotten once the table
// holds this many.
constexpr std::size_t tidy_threshold = 1024;
// Failed logins of an address that get a line each in a minute; the rest of
// the minute is summed up.
constexpr int logged_failures_per_minute = 5;

}  // namespace

LogSink standard_error_log() {
  return [](const std::string& line) { platform::write_standard_error("vnlite: " + line + "\n"); };
}

std::string client_address_text(std::optional<std::uint32_t> address) {
  return address ? platform::format_ipv4(*address) : std::string("a local socket");
}

std::string printable_name(std::string_view name, std::size_t keep) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < name.size() && i < keep; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  if (name.size() > keep) out += "...";
  return out;
}

LoginGuard::LoginGuard(const ServerOptions& options, LogSink log)
    : first_delay_ms_(std::max(0, options.login_delay_first_ms)),
      delay_cap_ms_(std::max(0, options.login_delay_cap_ms)),
      log_(std::move(log)) {}

std::int64_t LoginGuard::delay_after(std::size_t failures) const {
  if (failures <= free_failures || first_delay_ms_ == 0) return 0;
  std::int64_t delay = first_delay_ms_;
  for (std::size_t n = free_failures + 1; n < failures && delay < delay_cap_ms_; ++n) delay *= 2;
  return std::min(delay, delay_cap_ms_);
}

void LoginGuard::drop_old(Failures& f, std::int64_t now) {
  while (!f.times.empty() && now - f.times.front() >= failure_window_ms) f.times.pop_front();
}

std::string LoginGuard::roll_minute(std::uint32_t key, Address& a, std::int64_t now) {
  if (now - a.minute_start < failure_window_ms) return "";
  std::string line;
  if (a.failed_unlogged > 0 || a.refused > 0) {
    line = "logins from " + client_address_text(key == 0 ? std::nullopt : std::optional<std::uint32_t>(key)) +
           " in the last minute, beyond the lines above: ";
    if (a.failed_unlogged > 0)
      line += std::to_string(a.failed_unlogged) + " more failed (user names " + a.names + ")" +
              (a.refused > 0 ? " and " : "");
    if (a.refused > 0) line += std::to_string(a.refused) + " refused unchecked";
  }
  a.minute_start = now;
  a.lines = 0;
  a.failed_unlogged = 0;
  a.refused = 0;
  a.names.clear();
  return line;
}

std::vector<std::string> LoginGuard::roll_minutes(std::int64_t now, bool all) {
  std::vector<std::string> lines;
  for (auto& [key, a] : addresses_) {
    if (!all && now - a.minute_start < failure_window_ms) continue;
    std::string line = roll_minute(key, a, all ? a.minute_start + failure_window_ms : now);
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

void LoginGuard::forget_idle(std::int64_t now) {
  const std::size_t kept = lanes_.size() + names_.size() + addresses_.size();
  if (kept < tidy_threshold) return;
  for (auto it = lanes_.begin(); it != lanes_.end();) {
    drop_old(it->second, now);
    const Failures& f = it->second;
    it = f.times.empty() && f.next_turn <= now && f.taken == 0 ? lanes_.erase(it) : std::next(it);
  }
  for (auto it = names_.begin(); it != names_.end();) {
    drop_old(it->second, now);
    it = it->second.times.empty() ? names_.erase(it) : std::next(it);
  }
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    const Address& a = it->second;
    bool idle = !a.checking && a.clean.empty() && a.suspect.empty() && now - a.minute_start >= failure_window_ms;
    it = idle ? addresses_.erase(it) : std::next(it);
  }
}

LoginGuard::Turn LoginGuard::wait_turn(std::optional<std::uint32_t> address, std::string_view user) {
  const std::uint32_t key = address.value_or(0);
  const std::string name = upper_ascii(user);
  std::unique_lock lock(mutex_);
  if (stopping_) return Turn::stopping;
  std::int64_t now = platform::millis_now();
  std::vector<std::string> summaries = roll_minutes(now, false);
  forget_idle(now);
  if (!summaries.empty()) {
    lock.unlock();
    for (const std::string& line : summaries) log(line);
    lock.lock();
  }
  Address& a = addresses_[key];
  if (a.minute_start == 0) a.minute_start = now;
  Failures& lane = lanes_[{key, name}];
  ++lane.taken;  // keeps the lane while this login waits; checked() gives it back
  for (;;) {
    if (stopping_) {
      --lane.taken;
      wake_.notify_all();
      return Turn::stopping;
    }
    // The lane's own turn, and the name's pace over every address.
    now = platform::millis_now();
    drop_old(lane, now);
    const std::size_t failures = lane.times.size();
    std::int64_t turn = std::max(now, lane.next_turn);
    if (auto n = names_.find(name); n != names_.end()) {
      drop_old(n->second, now);
      if (!n->second.times.empty()) turn = std::max(turn, n->second.times.back() + delay_after(n->second.times.size()));
    }
    if (turn - now > delay_cap_ms_) {
      --lane.taken;
      ++addresses_[key].refused;
      return Turn::refused;
    }
    // Once the lane has failed, taking a turn pushes its next one back as if
    // the checks still waiting had failed too: parallel logins queue up like
    // one guesser's.
    if (failures > 0) lane.next_turn = turn + delay_after(failures + static_cast<std::size_t>(lane.taken));
    const std::uint64_t seen = lane.failed_total;
    if (platform::wait_until_millis(wake_, lock, turn, [&] { return stopping_; })) continue;
    // Then the address's one check, clean lanes first.
    Address& mine = addresses_[key];
    const std::uint64_t ticket = next_ticket_++;
    std::deque<std::uint64_t>& queue = failures == 0 ? mine.clean : mine.suspect;
    queue.push_back(ticket);
    wake_.wait(lock, [&] {
      if (stopping_ || mine.checking) return stopping_;
      return mine.clean.empty() ? mine.suspect.front() == ticket : mine.clean.front() == ticket;
    });
    queue.erase(std::find(queue.begin(), queue.end(), ticket));
    if (stopping_) continue;
    // The lane failed while this login waited: its turn is taken anew, as
    // one guesser's next one would be.
    if (lane.failed_total != seen && lane.next_turn > platform::millis_now()) {
      wake_.notify_all();
      continue;
    }
    mine.checking = true;
    return Turn::check;
  }
}

void LoginGuard::checked(std::optional<std::uint32_t> address, std::string_view user, bool ok) {
  const std::uint32_t key = address.value_or(0);
  const std::string name = upper_ascii(user);
  std::string line;
  {
    std::lock_guard lock(mutex_);
    Address& a = addresses_[key];
    a.checking = false;
    Failures& lane = lanes_[{key, name}];
    if (lane.taken > 0) --lane.taken;
    if (!ok) {
      const std::int64_t now = platform::millis_now();
      drop_old(lane, now);
      lane.times.push_back(now);
      ++lane.failed_total;
      if (lane.times.size() > max_failures_kept) lane.times.pop_front();
      lane.next_turn = std::max(lane.next_turn, now + delay_after(lane.times.size()));
      Failures& n = names_[name];
      drop_old(n, now);
      n.times.push_back(now);
      if (n.times.size() > max_failures_kept) n.times.pop_front();
      const std::int64_t delay = lane.next_turn - now;
      if (a.lines < logged_failures_per_minute) {
        ++a.lines;
        line = "login failed for user '" + printable_name(user) + "' from " + client_address_text(address) +
               ": wrong user name or password (" + std::to_string(lane.times.size()) +
               " in the last minute for this name from this address";
        line += delay > 0 ? "; its next login waits " + std::to_string(delay) + " ms)" : ")";
      } else {
        ++a.failed_unlogged;
        if (a.names.size() < 200 && a.names.find("'" + printable_name(user, 32) + "'") == std::string::npos)
          a.names += (a.names.empty() ? "'" : ", '") + printable_name(user, 32) + "'";
      }
    }
  }
  wake_.notify_all();
  if (!line.empty()) log(line);
}

void LoginGuard::stop() {
  std::vector<std::string> summaries;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    summaries = roll_minutes(0, true);
  }
  wake_.notify_all();
  for (const std::string& line : summaries) log(line);
}

}  // namespace server
