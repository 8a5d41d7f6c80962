// present/layout.h - the readable layouts of result rows on the console:
// aligned columns, or one block per row (vertical). The table stays the
// default; these are chosen with VNCONSOLE_LAYOUT or SET LAYOUT.
//
// Widths come from the rows shown together, a window of the result: the
// printer (present/table.cpp) gathers a window's texts here, then writes them
// row by row, with its pages, pauses and spool copy around each row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/result_set.h"
#include "platform/control_text.h"
#include "present/settings.h"
#include "present/text_buffer.h"

namespace present {

// The layout of a name (table, aligned, vertical, auto; any letter case).
std::optional<Layout> layout_named(std::string_view name);
// The name of a layout, in lower case.
const char* layout_name(Layout layout);

// Padding stops at this many columns: a longer value keeps its length and
// pushes the rest of its line on, rather than padding every row.
inline constexpr std::size_t layout_width_cap = 64;

// The heading of a column as the table shows it: its short name, and with
// SHOW_TYPE its type (with precision and scale, or length) in parentheses.
std::string column_heading(const client::ResultSet& result, int column, bool show_type);

// The layout a window is written in; `automatic` is decided per window.
enum class WindowLayout { aligned, vertical };

// The texts of the rows shown together and the widths they take, in terminal
// columns after control-character escaping. A value is the console's display
// text without the table's trailing blank; FLOAT and DOUBLE take their
// shortest exact text; NULL is the NULL setting's text.
class LayoutWindow {
 public:
  LayoutWindow(const client::ResultSet& result, const ConsoleSettings& settings, platform::ControlEscape escape);
  LayoutWindow(const LayoutWindow&) = delete;
  LayoutWindow& operator=(const LayoutWindow&) = delete;

  // Gathers the texts of one more row.
  void add(client::Row row);
  std::size_t rows() const { return rows_; }
  // Bytes held: the texts and what is kept of each cell.
  std::size_t bytes() const { return texts_.size() + cells_.size() * sizeof(CellText); }
  // Room for windows of about `bytes`, taken once (pages the rows never
  // reach are never touched).
  void reserve(std::size_t bytes);
  // Forgets the rows (the names stay).
  void clear();

  // Ends the gathering: takes the column widths of the rows held, and says
  // which layout `layout` stands for with them on a screen of `columns` (0:
  // not a terminal): auto is aligned when an aligned line fits. Before the
  // rows are written.
  WindowLayout settle(Layout layout, int columns);

 private:
  friend class AlignedWriter;
  friend class VerticalWriter;

  struct CellText {
    std::size_t end;        // in texts_
    std::uint32_t columns;  // of its widest line
    std::uint32_t lines;    // 1 for a value without line feeds
  };
  std::string_view text(std::size_t row, std::size_t column) const {
    const std::size_t index = row * count_ + column;
    const std::size_t begin = index == 0 ? 0 : cells_[index - 1].end;
    return {texts_.view().data() + begin, cells_[index].end - begin};
  }
  const CellText& cell(std::size_t row, std::size_t column) const { return cells_[row * count_ + column]; }
  // The width of a column in the aligned layout, once settled.
  std::size_t width(std::size_t column) const { return widths_[column]; }

  const ConsoleSettings& settings_;
  const platform::ControlEscape escape_;
  const std::size_t count_;      // columns of the result
  const std::size_t cell_room_;  // display_room of the settings
  // What the gathering needs of each column, together in one place.
  struct ColumnKind {
    std::int32_t type;
    // The display text is always printable ASCII (numbers, dates, times,
    // intervals): its columns are its bytes.
    bool plain;
    bool own_text;  // the display text is the value's own bytes, escaped (texts and NUMERIC)
    bool real;      // FLOAT or DOUBLE: the shortest exact text
  };
  std::vector<ColumnKind> kinds_;
  std::vector<std::uint8_t> right_;  // numbers are right-aligned
  std::string_view null_text_;
  std::uint32_t null_columns_ = 0;
  std::vector<std::string> names_;       // headings, escaped
  std::vector<std::size_t> name_width_;  // their columns
  std::size_t widest_name_ = 0;
  // Per column, what starts its lines in a vertical block: the name padded
  // to the widest name, and the bar; all of them in one string (where each
  // ends in record_start_ends_), then blanks that a block copy may read.
  std::string record_starts_;
  std::vector<std::size_t> record_start_ends_;
  std::string_view record_start(std::size_t column) const {
    const std::size_t begin = column == 0 ? 0 : record_start_ends_[column - 1];
    return std::string_view(record_starts_).substr(begin, record_start_ends_[column] - begin);
  }
  TextBuffer texts_;
  std::vector<CellText> cells_;
  std::vector<std::size_t> widest_;  // per column: its widest value in the window
  std::vector<std::size_t> widths_;  // per column: its aligned width, from settle
  std::size_t line_room_ = 0;        // room an aligned line takes beyond its values' bytes
  std::size_t record_line_ = 0;      // the width of a vertical block's separator line
  std::vector<std::uint8_t> multi_line_;  // per row
  std::size_t rows_ = 0;
};

// The writer of one layout over a settled window, of the row formats' shape
// (present/row_format.h): a heading, then each row. The printer asks for the
// heading at the start of each window and of each page (HEADING on).
class LayoutWriter {
 public:
  virtual ~LayoutWriter() = default;
  virtual void heading(TextBuffer& out) = 0;
  // Row `row` of the window, the result's row `number` (counted from 1).
  virtual void row(TextBuffer& out, std::size_t row, std::int64_t number) = 0;
};

// The writer of `layout` for the window; it borrows the window.
std::unique_ptr<LayoutWriter> make_layout_writer(WindowLayout layout, const LayoutWindow& window);

}  // namespace present
