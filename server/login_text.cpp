#include "server/login_text.h"

#include "platform/ascii_words.h"
#include "server/words.h"

namespace server {

namespace {

constexpr std::string_view known_keys[] = {"database", "user",     "password",     "encryptor", "char_set",
                                           "time_zone", "iso_level", "lock_timeout", "auto_commit", "version"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::size_t skip_blanks(std::string_view t, std::size_t i) {
  while (i < t.size() && is_blank(t[i])) ++i;
  return i;
}

bool key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// Does a known key followed by "=" start at i (after blanks)?
bool key_follows(std::string_view t, std::size_t i) {
  i = skip_blanks(t, i);
  std::size_t start = i;
  while (i < t.size() && key_char(t[i])) ++i;
  std::string_view word = t.substr(start, i - start);
  bool known = false;
  for (std::string_view k : known_keys) known = known || platform::iequals(word, k);
  if (!known) return false;
  i = skip_blanks(t, i);
  return i < t.size() && t[i] == '=';
}

}  // namespace

std::optional<LoginFields> parse_login_text(std::string_view t) {
  std::size_t i = skip_blanks(t, 0);
  if (!platform::istarts_with(t.substr(i), "login")) return std::nullopt;
  i += 5;
  LoginFields f;
  bool have_db = false, have_user = false, have_password = false;
  for (;;) {
    i = skip_blanks(t, i);
    if (i >= t.size()) break;
    std::size_t start = i;
    while (i < t.size() && key_char(t[i])) ++i;
    std::string_view key = t.substr(start, i - start);
    if (key.empty()) return std::nullopt;
    i = skip_blanks(t, i);
    if (i >= t.size() || t[i] != '=') return std::nullopt;
    i = skip_blanks(t, i + 1);
    std::string value;
    if (i < t.size() && t[i] == '\'') {
      std::size_t j = i + 1;
      for (;;) {
        std::size_t q = t.find('\'', j);
        if (q == std::string_view::npos) return std::nullopt;
        std::size_t after = q + 1;
        if (skip_blanks(t, after) >= t.size() || key_follows(t, after)) {
          value = std::string(t.substr(i + 1, q - i - 1));
          i = after;
          break;
        }
        j = q + 1;
      }
    } else {
      std::size_t s = i;
      while (i < t.size() && !is_blank(t[i])) ++i;
      value = std::string(t.substr(s, i - s));
    }
    if (platform::iequals(key, "database")) {
      f.database = value;
      have_db = true;
    } else if (platform::iequals(key, "user")) {
      f.user = value;
      have_user = true;
    } else if (platform::iequals(key, "password")) {
      f.password = value;
      have_password = true;
    } else if (platform::iequals(key, "encryptor")) {
      f.encryptor = value;
    } else if (platform::iequals(key, "char_set")) {
      f.char_set = value;
    } else if (platform::iequals(key, "auto_commit")) {
      if (platform::iequals(value, "on"))
        f.auto_commit = true;
      else if (platform::iequals(value, "off"))
        f.auto_commit = false;
      else return std::nullopt;
    } else if (platform::iequals(key, "version")) {
      f.version = value;
    } else if (platform::iequals(key, "time_zone") || platform::iequals(key, "iso_level") ||
               platform::iequals(key, "lock_timeout")) {
      // Accepted and not used: SQLite has one isolation level and no zones.
    } else {
      return std::nullopt;
    }
  }
  if (!have_db || !have_user || !have_password) return std::nullopt;
  return f;
}

bool login_text_complete(std::string_view text) {
  // A client always quotes the version, the last value; without the closing
  // quote more is on its way.
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  if (text.empty() || text.back() != '\'') return false;
  std::optional<LoginFields> f = parse_login_text(text);
  return f && f->version;
}

}  // namespace server
