// present/format.h - the text forms of one cell: on the console (and its spool
// copy) and in export files.
//
// Every formatter appends to a buffer the caller owns and reuses, so a table of
// a million rows costs no heap allocation per cell once the buffer has grown.
#pragma once

#include <cstdint>
#include <string>

#include "client/result_set.h"
#include "present/console_state.h"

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

}  // namespace present
