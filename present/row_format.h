// present/row_format.h - result rows for other programs: csv, tsv, or one JSON
// object per line.
//
// A value is the console's display text of the cell without the blank the
// table puts behind it; a cell of length 0 or less is NULL whatever its type,
// whatever the NULL setting says. Bytes pass through as they came (no change of
// character set); only what the format itself needs is escaped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/result_set.h"
#include "platform/control_text.h"
#include "present/settings.h"
#include "present/text_buffer.h"

namespace present {

// Writes the rows of one result in one of the formats other than the table.
// Borrows `settings` (DATE_FORMAT) for its own lifetime.
class RowWriter {
 public:
  // With `escape` (rows bound for a terminal) the values and names have their
  // control characters escaped before the format's own escaping.
  RowWriter(RowFormat format, const client::ResultSet& result, const ConsoleSettings& settings,
            platform::ControlEscape escape = platform::ControlEscape::none);
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;

  // The line of column names that starts a table in csv and tsv; nothing in
  // JSON, whose rows name their columns.
  void header(TextBuffer& out);
  // One row with its line end.
  void row(TextBuffer& out, client::Row row);

 private:
  void csv_value(TextBuffer& out, const char* text, std::size_t n);
  void tsv_value(TextBuffer& out, const char* text, std::size_t n);
  void json_string(TextBuffer& out, const char* text, std::size_t n);
  // Writes the value at `p` in the buffer's room and returns its end; one
  // that needs escaping is appended to the buffer instead, which then gets
  // `left` bytes of room again (for the rest of the row).
  char* json_cell(TextBuffer& out, char* p, client::Row row, int column, std::size_t left);

  const RowFormat format_;
  const ConsoleSettings& settings_;
  const std::size_t cell_room_;
  const platform::ControlEscape escape_;
  std::vector<std::int32_t> types_;
  std::vector<std::string> names_;      // as the heading shows them
  std::vector<std::string> json_keys_;  // each name as a JSON key with its colon (and the comma before it)
  std::string scratch_;                 // a value being escaped
};

}  // namespace present
