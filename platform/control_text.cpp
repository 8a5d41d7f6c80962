#include "platform/control_text.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/ascii_words.h"

namespace platform {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

bool is_c0_or_del(unsigned char c) { return (c < 0x20 && c != '\t' && c != '\n') || c == 0x7f; }

char* put_hex_escape(char* p, unsigned char c) {
  *p++ = '\\';
  *p++ = 'x';
  *p++ = hex_digits[c >> 4];
  *p++ = hex_digits[c & 15];
  return p;
}

// Length of the UTF-8 character led by `c`, 0 when `c` cannot lead one.
std::size_t utf8_length(unsigned char c) {
  if (c >= 0xc2 && c <= 0xdf) return 2;
  if (c >= 0xe0 && c <= 0xef) return 3;
  if (c >= 0xf0 && c <= 0xf4) return 4;
  return 0;
}

bool is_continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the well-formed multi-byte character at `i`, 0 when there is
// none (overlong and surrogate forms are counted as characters: the terminal
// draws them as replacements, never as controls).
std::size_t character_at(std::string_view text, std::size_t i) {
  const std::size_t n = utf8_length(static_cast<unsigned char>(text[i]));
  if (n == 0 || i + n > text.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if (!is_continuation(static_cast<unsigned char>(text[i + k]))) return 0;
  }
  return n;
}

}  // namespace

bool locale_is_utf8() {
  const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string_view v(value);
    for (std::size_t i = 0; i + 4 <= v.size(); ++i) {
      if (iequals(v.substr(i, 5), "utf-8") || iequals(v.substr(i, 4), "utf8")) return true;
    }
    return false;
  }
  return false;
}

ControlEscape control_escape_for(int fd) {
  if (isatty(fd) == 0) return ControlEscape::none;
  return locale_is_utf8() ? ControlEscape::c0_c1 : ControlEscape::c0;
}

bool needs_escape(std::string_view text, ControlEscape mode) {
  if (mode == ControlEscape::none) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (is_c0_or_del(c)) return true;
      continue;
    }
    if (mode != ControlEscape::c0_c1) continue;
    const std::size_t n = character_at(text, i);
    if (n == 0) continue;
    if (c == 0xc2 && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
    i += n - 1;
  }
  return false;
}

char* put_escaped(char* p, std::string_view text, ControlEscape mode) {
  if (mode == ControlEscape::none) {
    std::memcpy(p, text.data(), text.size());
    return p + text.size();
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (is_c0_or_del(c)) {
        p = put_hex_escape(p, c);
      } else {
        *p++ = static_cast<char>(c);
      }
      continue;
    }
    if (mode != ControlEscape::c0_c1) {
      *p++ = static_cast<char>(c);
      continue;
    }
    const std::size_t n = character_at(text, i);
    if (n == 0) {
      // A byte outside any character: a UTF-8 terminal shows a replacement
      // for it, never a control.
      *p++ = static_cast<char>(c);
      continue;
    }
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (c == 0xc2 && second <= 0x9f) {
      // U+0080..U+009F: shown by its code, as a C0 control is.
      p = put_hex_escape(p, second);
    } else {
      std::memcpy(p, text.data() + i, n);
      p += n;
    }
    i += n - 1;
  }
  return p;
}

void append_escaped(std::string& out, std::string_view text, ControlEscape mode) {
  if (!needs_escape(text, mode)) {
    out.append(text);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size() * escaped_char_room);
  char* end = put_escaped(out.data() + at, text, mode);
  out.resize(static_cast<std::size_t>(end - out.data()));
}

std::string escaped(std::string_view text, ControlEscape mode) {
  std::string out;
  append_escaped(out, text, mode);
  return out;
}

}  // namespace platform
