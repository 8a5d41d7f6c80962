// wire/codes.h - the wire's vocabulary, in one place for both of its ends: the
// bytes that open a request and each item of a reply, the column type codes,
// the greetings of the secure modes and the framing words of the stream load.
// The console's client/ and loader/ and vnlite's server/ take them from here;
// what the codes mean to a reader (names, widths, byte order) stays with each
// end (client/type_codes.h, server/value_types.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wire {

// The type code of a column descriptor or of a request's parameter. Codes 31,
// 35 and 40 to 43 have no name.
enum TypeCode : std::int32_t {
  tc_empty = 0, tc_null = 1, tc_boolean = 2, tc_tinyint = 3, tc_smallint = 4, tc_integer = 5,
  tc_bigint = 6, tc_numeric = 7, tc_float = 8, tc_double = 9, tc_date = 10, tc_time = 11,
  tc_time_tz = 12, tc_datetime = 13, tc_datetime_tz = 14, tc_interval_y = 15, tc_interval_y2m = 16,
  tc_interval_m = 17, tc_interval_d = 18, tc_interval_d2h = 19, tc_interval_h = 20,
  tc_interval_d2m = 21, tc_interval_h2m = 22, tc_interval_mi = 23, tc_interval_d2s = 24,
  tc_interval_h2s = 25, tc_interval_m2s = 26, tc_interval_s = 27, tc_rowversion = 28, tc_guid = 29,
  tc_char = 30, tc_char_31 = 31, tc_clob = 32, tc_binary = 33, tc_blob = 34, tc_four_doubles = 35,
  tc_point = 36, tc_box = 37, tc_polyline = 38, tc_polygon = 39, tc_strem = 44, tc_rowid = 45,
};

// The first byte of a request after login.
namespace request {
// The statement's length, its text, a zero byte, the parameter count and the
// parameters (two 16-bit words, the type code as a 16-bit word, the length,
// the bytes).
inline constexpr char statement = '?';
// Nothing to do and nothing answered.
inline constexpr char keep_alive = '.';
}  // namespace request

// The first byte of each item of a reply. Items with a text carry its length
// (32 bits, big-endian) and its bytes.
namespace reply {
inline constexpr char columns = 'A';  // a row reply: column count, then name, type, size, flags each
inline constexpr char row = 'R';      // one length-prefixed value per column
// The reply's end. One byte of it, or of `error`, is also the whole answer to
// a login, and the answer to a LOAD statement the server accepts.
inline constexpr char end = 'K';
inline constexpr char raw_end = '$';     // the end, then four bytes outside the cipher
inline constexpr char error = 'E';       // a text
inline constexpr char warning = 'W';     // a text
inline constexpr char fatal = 'F';       // a text
inline constexpr char print = 'M';       // a text to show as it arrives
inline constexpr char updated = 'U';     // a count
inline constexpr char deleted = 'D';     // a count
inline constexpr char inserted = 'I';    // one row, with its row id as a text
inline constexpr char function_return = 'O';  // a word, a length, that many bytes outside the cipher
}  // namespace reply

// The five bytes a secure connection begins with; any other start is a plain
// login text.
inline constexpr std::size_t greeting_size = 5;
inline constexpr char greeting_own_cipher[] = "~ssl~";
inline constexpr char greeting_tls[] = "~tls~";
inline constexpr char greeting_ntls[] = "gmssl";
// The server's two bytes after a TLS or NTLS greeting, before the handshake.
// A client waits for them without reading anything into them.
inline constexpr char secure_greeting_answer[2] = {'O', 'K'};

// The stream load after an accepted LOAD statement: the client's start word
// and the server's answer of the same size, then chunks (the record count, the
// byte count, the records, each its length and bytes); a record count of 0 is
// the end marker, answered by reply items up to `reply::end`.
inline constexpr std::size_t load_start_word_size = 8;
inline constexpr std::size_t load_end_marker_size = 4;

}  // namespace wire
