// present/row_format.h - result rows for other programs: csv, tsv, or one JSON
// object per line.
//
// A value is the console's display text of the cell without the blank the
// table puts behind it; a cell of length 0 or less is NULL whatever its type,
// whatever the NULL setting says. Bytes pass through as they came (no change of
// character set); only what the format itself needs is escaped.
#pragma once

#include <memory>

#include "client/result_set.h"
#include "platform/control_text.h"
#include "present/settings.h"
#include "present/text_buffer.h"

namespace present {

// The writer of one output form of result rows: chosen once per result, then
// given the heading and each row. Each format below is one writer; a new form
// (a layout of the screen, say) is a writer of its own beside them.
class FormatWriter {
 public:
  virtual ~FormatWriter() = default;
  // The line of column names that starts the rows, when the form has one.
  virtual void header(TextBuffer& out) = 0;
  // One row with its line end.
  virtual void row(TextBuffer& out, client::Row row) = 0;
};

// The writer of `format` (csv, tsv or json) for the rows of `result`. It
// borrows `settings` (DATE_FORMAT) for its own lifetime. With `escape` (rows
// bound for a terminal) the values and names have their control characters
// escaped before the format's own escaping.
std::unique_ptr<FormatWriter> make_format_writer(RowFormat format, const client::ResultSet& result,
                                                 const ConsoleSettings& settings, platform::ControlEscape escape);

// Writes the rows of one result in one of the formats other than the table:
// the writer of the format, chosen when it is made.
class RowWriter {
 public:
  RowWriter(RowFormat format, const client::ResultSet& result, const ConsoleSettings& settings,
            platform::ControlEscape escape = platform::ControlEscape::none)
      : writer_(make_format_writer(format, result, settings, escape)) {}

  // The line of column names that starts a table in csv and tsv; nothing in
  // JSON, whose rows name their columns.
  void header(TextBuffer& out) { writer_->header(out); }
  // One row with its line end.
  void row(TextBuffer& out, client::Row row) { writer_->row(out, row); }

 private:
  std::unique_ptr<FormatWriter> writer_;
};

}  // namespace present
