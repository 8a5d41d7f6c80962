#include "console/password_file.h"

#include "platform/environment.h"

namespace console {

namespace {

// One field of a line, up to the next separator or the line's end. Advances
// `at` past the separator. Fields of the key are compared unescaped.
struct Field {
  bool wildcard = false;
  std::string text;
};

bool next_field(std::string_view line, std::size_t& at, Field& field) {
  field.text.clear();
  const std::size_t start = at;
  while (at < line.size() && line[at] != ':') {
    if (line[at] == '\\' && at + 1 < line.size()) ++at;
    field.text.push_back(line[at]);
    ++at;
  }
  field.wildcard = at - start == 1 && line[start] == '*';
  if (at >= line.size()) return false;  // no separator: the line has too few fields
  ++at;
  return true;
}

bool field_matches(const Field& field, std::string_view value) { return field.wildcard || field.text == value; }

// The password field unescaped, into storage reserved once so that no partial
// copy of it is left behind by a reallocation.
platform::SecretText unescape_password(std::string_view rest) {
  std::string password;
  password.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
    password.push_back(rest[i]);
  }
  return platform::SecretText(std::move(password));
}

}  // namespace

PasswordKey password_key_for(const client::LoginSettings& login) {
  PasswordKey key;
  key.host = login.host ? std::string_view(*login.host) : std::string_view();
  key.port = std::to_string(login.port);
  key.database = login.database ? std::string_view(*login.database) : std::string_view();
  key.user = login.user ? std::string_view(*login.user) : std::string_view();
  return key;
}

std::optional<platform::SecretText> find_password(std::string_view text, const PasswordKey& key) {
  Field field;
  std::size_t line_start = 0;
  while (line_start < text.size()) {
    std::size_t line_end = text.find('\n', line_start);
    if (line_end == std::string_view::npos) line_end = text.size();
    std::string_view line = text.substr(line_start, line_end - line_start);
    line_start = line_end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    std::size_t at = 0;
    const std::string_view wanted[] = {key.host, key.port, key.database, key.user};
    bool matches = true;
    for (std::string_view value : wanted) {
      if (!next_field(line, at, field) || !field_matches(field, value)) {
        matches = false;
        break;
      }
    }
    if (!matches) continue;
    platform::SecretText password = unescape_password(line.substr(at));
    if (password.empty()) return std::nullopt;
    return password;
  }
  return std::nullopt;
}

PasswordFileLookup look_up_password_file(const std::string& path, const PasswordKey& key) {
  PasswordFileLookup lookup;
  platform::PrivateFile file = platform::read_private_file(path, max_password_file_size);
  switch (file.status) {
    case platform::PrivateFileStatus::ok:
      lookup.password = find_password(file.contents.text(), key);
      break;
    case platform::PrivateFileStatus::missing:
      break;
    case platform::PrivateFileStatus::not_regular:
      lookup.warning = "WARNING: password file \"" + path + "\" is not a plain file; it is ignored.\n";
      break;
    case platform::PrivateFileStatus::shared:
      lookup.warning = "WARNING: password file \"" + path +
                       "\" has group or world access; it is ignored. Make it private with: chmod 600 " + path +
                       "\n";
      break;
    case platform::PrivateFileStatus::foreign:
      lookup.warning = "WARNING: password file \"" + path + "\" is owned by another user; it is ignored.\n";
      break;
    case platform::PrivateFileStatus::too_large:
      lookup.warning = "WARNING: password file \"" + path + "\" is larger than " +
                       std::to_string(max_password_file_size) + " bytes; it is ignored.\n";
      break;
    case platform::PrivateFileStatus::unreadable:
      lookup.warning = "WARNING: password file \"" + path + "\" cannot be read (" + file.error + "); it is ignored.\n";
      break;
  }
  return lookup;
}

}  // namespace console
