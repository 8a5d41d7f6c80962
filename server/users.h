// server/users.h - the users of one data directory.
//
// Stored in DIR/users, one line per user: name, admin flag, salt, iteration
// count and the PBKDF2-HMAC-SHA256 hash, the binary fields in hex. Passwords
// themselves are never stored, logged or printed.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace server {

struct UserRecord {
  std::string name;
  bool admin = false;
  std::string salt_hex;
  int iterations = 0;
  std::string hash_hex;
};

// What add_user may do to the user list: add a user that is not there yet, or
// give one that is there a new password. Neither does the other's job, so a
// typing slip never overwrites a password or makes a user by accident.
enum class UserChange { add_new, reset_password };

// Thread-safe: every session thread may check a login at the same time.
class UserStore {
 public:
  explicit UserStore(std::string data_dir);

  // Adds a user, or with UserChange::reset_password replaces the password hash
  // of an existing one (its administrator flag stays; `admin` can only add
  // it). The first user of a data directory is an administrator whatever
  // `admin` says. Fails when the file cannot be written, the name is not
  // acceptable, or the user exists (add_new) or does not (reset_password).
  platform::Status add_user(std::string_view name, std::string_view password, bool admin,
                            UserChange change = UserChange::add_new);
  // The user's record when the password is right; names compare case-blind.
  std::optional<UserRecord> check_password(std::string_view name, std::string_view password) const;
  std::optional<UserRecord> find(std::string_view name) const;
  bool empty() const;

 private:
  std::vector<UserRecord> load() const;
  std::string path_;
  mutable std::mutex mutex_;
};

// A user name is 1 to 64 characters of letters, digits, "_", "$" and "#".
bool valid_user_name(std::string_view name);

}  // namespace server
