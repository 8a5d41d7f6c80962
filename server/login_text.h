// server/login_text.h - the text a client logs in with.
//
//   login database = D user='U' password='P' [encryptor = 'E'] [char_set = 'C']
//     [time_zone = 'T'] [iso_level = 'I'] [lock_timeout = N] auto_commit = 'on'|'off'
//     version = 'V'
//
// Values are not escaped. A quoted value ends at the first quote that is
// followed by the end of the text or by the next known key and "=", so a
// quote inside a password does not cut it short.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace server {

struct LoginFields {
  std::string database;
  std::string user;
  std::string password;
  std::optional<std::string> encryptor;
  std::optional<std::string> char_set;
  bool auto_commit = true;
  std::optional<std::string> version;
};

// Null when the text does not follow the grammar, or lacks database, user or
// password.
std::optional<LoginFields> parse_login_text(std::string_view text);

// True when the text read so far is a whole login: the plain login has no
// frame and ends with its version value.
bool login_text_complete(std::string_view text);

// The longest plain login text accepted before the connection is refused.
inline constexpr std::size_t max_login_text = 4096;

}  // namespace server
