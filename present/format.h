// present/format.h - the text forms of one cell: on the console (and its spool
// copy) and in export files.
//
// Every formatter appends to a buffer the caller owns and reuses, so a table of
// a million rows costs no heap allocation per cell once the buffer has grown.
#pragma once

#include <cstdint>
#include <cstddef>
#include <string>

#include "client/result_set.h"
#include "client/type_codes.h"
#include "platform/control_text.h"
#include "present/settings.h"

namespace present {

// Calendar fields of an instant, proleptic Gregorian with astronomical years
// (year 0 is 1 BC, -1 is 2 BC).
struct DateParts {
  std::int32_t year = 1970;
  int month = 1;                   // 1..12
  int day = 1;                     // 1..31
  std::int32_t millis_of_day = 0;  // 0..86399999, also before the epoch
};

// Milliseconds since 1970-01-01 00:00:00 to calendar fields. Exact over the
// whole signed 64-bit range.
DateParts split_epoch_millis(std::int64_t millis);

// The column name as headings show it: without everything up to and
// including its first "%", or when it has none its first ".".
const char* short_column_name(const char* name);

// Where a display text goes: the spool copy differs from the screen for a few
// types (non-finite FLOAT, BIGINT, negative INTERVAL_D2S).
enum class CellTarget { console, spool };

// Appends the display text of the cell at `column` of `row`, whose type is
// `type`. NULL text and DATE_FORMAT come from `settings`. Never reads outside
// the cell's bytes: a fixed-width value of the wrong length shows in hex.
void format_display_cell(std::string& out, client::Row row, int column, std::int32_t type,
                         const ConsoleSettings& settings, CellTarget target = CellTarget::console);

// Appends the export text of the cell; it always ends with "|".
void format_export_cell(std::string& out, client::Row row, int column, std::int32_t type);

// The same texts written at `at`, which must have room for the bound of the
// cell; each returns the end of what it wrote. For printing many cells into
// one buffer without a check per byte.
//
// Room the text of a fixed-width value or a marker can take: the longest is
// four doubles of up to 24 characters with their letter, commas and blank.
inline constexpr std::size_t fixed_text_room = 160;
// Room for the display text of any fixed-width value, marker or NULL cell
// under these settings (their NULL text and date separators).
inline std::size_t display_room(const ConsoleSettings& settings) {
  return fixed_text_room + settings.null_text.size() + settings.sep1.size() + settings.sep2.size() +
         settings.sep3.size();
}
// Texts take their length, a hex form at most twice its first 200 bytes.
inline std::size_t display_text_bound(const client::Cell& cell, std::size_t room) {
  if (cell.length <= 0) return room;
  const auto length = static_cast<std::size_t>(cell.length);
  return room + length + (length < 200 ? length : 200);
}
// A line feed of an exported text becomes two characters.
inline std::size_t export_text_bound(const client::Cell& cell) {
  return fixed_text_room + (cell.length > 0 ? 2 * static_cast<std::size_t>(cell.length) : 0);
}
char* write_display_cell(char* at, client::Row row, int column, std::int32_t type, const ConsoleSettings& settings,
                         CellTarget target);
char* write_export_cell(char* at, client::Row row, int column, std::int32_t type);

// The console's display text as it reaches a terminal: the value's own bytes
// with their control characters escaped as `escape` says (none: exactly
// write_display_cell's console text). Room: shown_text_bound.
inline std::size_t shown_text_bound(const client::Cell& cell, std::size_t room, platform::ControlEscape escape) {
  if (escape == platform::ControlEscape::none || cell.length <= 0) return display_text_bound(cell, room);
  return room + static_cast<std::size_t>(cell.length) * platform::escaped_char_room;
}
char* write_shown_cell(char* at, client::Row row, int column, std::int32_t type, const ConsoleSettings& settings,
                       platform::ControlEscape escape);

// Types whose display text is the value's own text (its bytes up to a NUL,
// escaped as write_shown_cell says), with no blank behind it (a blank at its
// end is part of the value).
inline bool is_text_type(std::int32_t type) {
  return type == client::tc_numeric || type == client::tc_char || type == client::tc_char_31 ||
         type == client::tc_clob || type == client::tc_rowid;
}

// The same text of a non-NULL cell without the blank the table puts between
// it and the bar (a text that is the value's own bytes keeps any blank of its
// own), for forms that place the values themselves. Room: shown_text_bound.
// Inline: the layouts call it for every cell.
inline char* write_value_text(char* at, client::Row row, int column, std::int32_t type,
                              const ConsoleSettings& settings, platform::ControlEscape escape) {
  char* end = write_shown_cell(at, row, column, type, settings, escape);
  if (!is_text_type(type) && end > at && end[-1] == ' ') --end;
  return end;
}

}  // namespace present
