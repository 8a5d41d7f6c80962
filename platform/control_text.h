// platform/control_text.h - text from a server shown at a terminal: its control
// characters become visible escapes, so a stored value cannot move the cursor,
// set the window title, write the clipboard or clear the screen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// What is escaped in text bound for one output.
enum class ControlEscape : std::uint8_t {
  none,   // a file or a pipe: the bytes as they came
  c0,     // a terminal: C0 controls but TAB and line feed, and DEL
  c0_c1,  // a UTF-8 terminal: also the C1 controls U+0080..U+009F (bytes that
          // form no UTF-8 character are left alone: the terminal shows them
          // as replacements)
};

// Each escaped character takes at most this many bytes ("\x1b").
inline constexpr std::size_t escaped_char_room = 4;

// True when the locale (LC_ALL, else LC_CTYPE, else LANG) names UTF-8.
bool locale_is_utf8();

// The escaping for text written to `fd`: none unless it is a terminal, then
// c0_c1 in a UTF-8 locale and c0 otherwise (in GBK and other multi-byte sets
// the bytes 0x80..0x9F lead characters).
ControlEscape control_escape_for(int fd);

// True when the text holds a byte the mode escapes.
bool needs_escape(std::string_view text, ControlEscape mode);

// Writes the text at `p` with its controls escaped (room: escaped_char_room
// bytes per input byte) and returns the end.
char* put_escaped(char* p, std::string_view text, ControlEscape mode);

// Appends the escaped text.
void append_escaped(std::string& out, std::string_view text, ControlEscape mode);

// The text escaped; a copy of it when nothing needs escaping.
std::string escaped(std::string_view text, ControlEscape mode);

}  // namespace platform
