#include "server/login_guard.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "platform/clock.h"
#include "platform/socket.h"
#include "server/options.h"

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

std::chrono::steady_clock::time_point at_millis(std::int64_t ms) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
}

}  // namespace

LogSink standard_error_log() {
  return [](const std::string& line) { std::fprintf(stderr, "vnlite: %s\n", line.c_str()); };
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

LoginGuard::Failures& LoginGuard::record(std::uint32_t key, std::int64_t now) {
  Failures& f = addresses_[key];
  while (!f.times.empty() && now - f.times.front() >= failure_window_ms) f.times.pop_front();
  return f;
}

void LoginGuard::forget_idle(std::int64_t now) {
  if (addresses_.size() < tidy_threshold) return;
  for (auto it = addresses_.begin(); it != addresses_.end();) {
    const Failures& f = it->second;
    bool idle = (f.times.empty() || now - f.times.back() >= failure_window_ms) && f.next_turn <= now;
    it = idle ? addresses_.erase(it) : std::next(it);
  }
}

LoginGuard::Turn LoginGuard::wait_turn(std::optional<std::uint32_t> address, std::string_view user) {
  std::unique_lock lock(mutex_);
  if (stopping_) return Turn::stopping;
  const std::int64_t now = platform::millis_now();
  auto found = addresses_.find(address.value_or(0));
  if (found == addresses_.end()) return Turn::check;  // never failed: no turn to take
  Failures& f = record(found->first, now);
  const std::int64_t turn = std::max(now, f.next_turn);
  if (turn - now > delay_cap_ms_) {
    std::string line = "login for user '" + printable_name(user) + "' from " + client_address_text(address) +
                       " refused unchecked: " + std::to_string(f.times.size()) +
                       " failed logins from this address in the last minute and others waiting; try again in a few "
                       "seconds";
    lock.unlock();
    log(line);
    return Turn::refused;
  }
  // Taking the turn pushes the next one back: parallel logins queue up.
  f.next_turn = turn + delay_after(f.times.size());
  if (!wake_.wait_until(lock, at_millis(turn), [&] { return stopping_; })) return Turn::check;
  return Turn::stopping;
}

void LoginGuard::failed(std::optional<std::uint32_t> address, std::string_view user) {
  std::unique_lock lock(mutex_);
  const std::int64_t now = platform::millis_now();
  forget_idle(now);
  Failures& f = record(address.value_or(0), now);
  f.times.push_back(now);
  if (f.times.size() > max_failures_kept) f.times.pop_front();
  f.next_turn = std::max(f.next_turn, now + delay_after(f.times.size()));
  const std::int64_t delay = f.next_turn - now;
  std::string line = "login failed for user '" + printable_name(user) + "' from " + client_address_text(address) +
                     ": wrong user name or password (" + std::to_string(f.times.size()) +
                     " in the last minute from this address";
  line += delay > 0 ? "; its next login waits " + std::to_string(delay) + " ms)" : ")";
  lock.unlock();
  log(line);
}

void LoginGuard::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

}  // namespace server
