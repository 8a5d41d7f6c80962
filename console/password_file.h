// console/password_file.h - passwords for scripts, kept in a file of the user's.
//
// Each line is host:port:database:user:password. A field of "*" alone matches
// any value; a backslash makes the next character plain ("\:" a colon inside a
// field, "\\" a backslash). The password is the rest of the line after the
// fourth field separator. Empty lines and lines starting with "#" are skipped;
// the first line whose four fields match wins.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "platform/secret.h"

namespace console {

// A file larger than this is no password file; it is ignored with a warning.
inline constexpr std::size_t max_password_file_size = 1 << 20;

// The values a login will use, as the password file's fields are compared
// with them: the host as typed, the port as its decimal number.
struct PasswordKey {
  std::string_view host;
  std::string port;
  std::string_view database;
  std::string_view user;
};

PasswordKey password_key_for(const client::LoginSettings& login);

// The password of the first line of `text` that matches; nothing when no line
// matches or when the first matching line has an empty password.
std::optional<platform::SecretText> find_password(std::string_view text, const PasswordKey& key);

struct PasswordFileLookup {
  std::optional<platform::SecretText> password;
  std::string warning;  // for standard error; empty when there is nothing to say
};

// Looks the key up in the file at `path`. A missing file is silently no
// password; a file that group or others may use, that another user owns, or
// that cannot be read, is ignored with a warning that names it.
PasswordFileLookup look_up_password_file(const std::string& path, const PasswordKey& key);

}  // namespace console
