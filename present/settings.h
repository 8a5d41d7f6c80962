// present/settings.h - the console's display and behaviour settings (SET,
// SHOW, RESET) and the form result rows are written in. They live for the
// process and survive LOGIN and reconnects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace present {

// How the console shows result rows (VNCONSOLE_LAYOUT, SET LAYOUT): the
// table, aligned columns, one block per row, or aligned when a row fits the
// screen and vertical otherwise (present/layout.h).
enum class Layout { table, aligned, vertical, automatic };

// Display and behaviour settings, under their console names.
struct ConsoleSettings {
  std::int32_t pagesize = 10;       // PAGESIZE
  std::int32_t str_size = 32;       // STR_SIZE
  std::int32_t num_size = 12;       // NUM_SIZE
  bool heading = true;              // HEADING
  bool show_type = false;           // SHOW_TYPE
  bool sput_head = false;           // SPUT_HEAD
  bool b_pause = true;              // B_PAUSE (the login dialogue turns it off)
  bool show_time = false;           // SHOW_TIME
  bool show_use_time = true;        // SHOW_USE_TIME
  std::string null_text = "<NULL>"; // NULL
  bool auto_commit = true;          // AUTO_COMMIT
  // DATE_FORMAT: positions 1..3 of year, month and day (0 = unset) and the separators.
  int year_position = 0;
  int month_position = 0;
  int day_position = 0;
  std::string sep1, sep2, sep3;
  Layout layout = Layout::table;    // LAYOUT
  // Spool state: the file's path only. A table opens the file by this path
  // and keeps it open while its rows print (a streamed table for as long as
  // its reply lasts); every other spool write opens and closes it. Nothing
  // stays open between two writes.
  bool spool_on = false;
  std::optional<std::string> spool_path;
};

// How result rows are written: as the console's table, or for other programs
// as csv, tsv or one JSON object per line (VNCONSOLE_OUTPUT). The other
// formats write the rows through Out::write_rows, apart from everything else.
enum class RowFormat { table, csv, tsv, json };

}  // namespace present
