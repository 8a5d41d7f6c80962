#include "present/table.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "client/connection.h"
#include "client/execute.h"
#include "client/type_codes.h"
#include "platform/files.h"
#include "present/format.h"
#include "present/layout.h"
#include "present/outcome.h"
#include "present/row_format.h"
#include "present/text_buffer.h"

namespace present {

namespace {

constexpr std::string_view rule =
    "\r\n------------------------------------------------------------------------------\r\n";

// Rows collect here and reach the terminal in large writes.
constexpr std::size_t flush_at = 64 * 1024;

std::string heading_line(const client::ResultSet& result, bool show_type, platform::ControlEscape escape) {
  std::string line;
  for (int i = 0; i < result.column_count; ++i) {
    platform::append_escaped(line, column_heading(result, i, show_type), escape);
    line += " | ";
  }
  return line;
}

bool is_stop_key(int key) { return key == 'q' || key == 'Q' || key == platform::key_escape; }

// Storage of rows already printed is handed back once this much of it is in
// use: small enough to stay in the processor's caches.
constexpr std::size_t recycle_rows_at = 256 * 1024;

// Sets the connection's held output for as long as it lives.
class HoldOutput {
 public:
  HoldOutput(client::Connection* conn, client::HeldOutput& held) : conn_(conn) {
    if (conn_ != nullptr) conn_->held_output = &held;
  }
  ~HoldOutput() {
    if (conn_ != nullptr) conn_->held_output = nullptr;
  }
  HoldOutput(const HoldOutput&) = delete;
  HoldOutput& operator=(const HoldOutput&) = delete;

 private:
  client::Connection* conn_;
};

// Rows are formatted into one buffer for the screen and one for the spool
// file and written in large pieces. (With a row format other than the table,
// the first buffer holds the rows in that format, which go out through
// write_rows: no pages, no pauses. The spool file receives the table as
// always.) The spool text of each row reaches the
// file before the screen text of any later row reaches the terminal: before
// every write to the screen, the rows gathered for the spool file are
// appended to it (checking that the path still names the file it has open).
// A row's spool text is gathered from the moment the row ends, the point
// where a row would have been appended on its own; a write that fails is
// reported at the first such point of its rows.
class TablePrinter final : public client::HeldOutput {
 public:
  TablePrinter(Display& state, const client::ResultSet& result, bool has_rows)
      : state_(state),
        settings_(state.settings),
        pagesize_(state.settings.pagesize),
        columns_(result.column_count),
        cell_room_(display_room(state.settings)),
        escape_(state.terminal.text_escape()),
        page_size_(state.settings.pagesize < 0 ? -std::int64_t{state.settings.pagesize} : state.settings.pagesize) {
    if (settings_.heading) {
      // The spool file takes the names as they came, the screen escaped.
      heading_ = "\r\n" + heading_line(result, settings_.show_type, platform::ControlEscape::none);
      heading_ += rule;
      shown_heading_ = escape_ == platform::ControlEscape::none
                           ? heading_
                           : "\r\n" + heading_line(result, settings_.show_type, escape_) + std::string(rule);
    }
    if (state.row_format != RowFormat::table) {
      rows_.emplace(state.row_format, result, settings_, state.terminal.rows_escape());
      if (settings_.heading) rows_->header(screen_);
    } else if ((!has_rows || pagesize_ == 0) && settings_.heading) {
      screen_.append(shown_heading_);
    }
    if (settings_.spool_on && settings_.spool_path.has_value()) spool_file_.emplace(*settings_.spool_path);
    types_.resize(static_cast<std::size_t>(columns_));
    for (int i = 0; i < columns_; ++i) types_[static_cast<std::size_t>(i)] = result.columns[i].type;
  }
  TablePrinter(const TablePrinter&) = delete;
  TablePrinter& operator=(const TablePrinter&) = delete;

  // Shows one row. False once the display has ended (a stop key at a page
  // pause, or Ctrl+C): no later row is shown.
  bool show(client::Row row) {
    // A page's first row: the heading goes before it.
    const bool heading = page_size_ != 0 && settings_.heading && row_in_page_ == 0;
    // Room for the whole row at once: the heading, every cell with its blank
    // and bar, the line end.
    std::size_t room = (heading ? std::max(heading_.size(), shown_heading_.size()) : 0) + 2;
    if (!rows_ || spool_file_) {
      for (int i = 0; i < columns_; ++i) room += shown_text_bound(row[i], cell_room_, escape_) + 2;
    }
    if (rows_) {
      rows_->row(screen_, row);
    } else {
      write_row(screen_, room, heading, row, CellTarget::console);
    }
    if (spool_file_) write_row(spool_row_, room + 1, heading, row, CellTarget::spool);
    const bool page_full = page_size_ != 0 && ++row_in_page_ == page_size_;
    if (page_full) row_in_page_ = 0;
    if (settings_.b_pause && page_full && !rows_) {
      {
        bool stop;
        {
          // Keys pressed while the page is shown wait for the pause unechoed.
          platform::KeyHold hold(state_.terminal);
          platform::PauseInterrupts pause;
          release_held();
          // With no terminal to pause at, the rows go on without a pause.
          stop = is_stop_key(state_.terminal.read_pause_key());
        }
        if (stop) {
          end_spool_row();
          return false;
        }
      }
    }
    if (!rows_) screen_.append("\r\n");
    if (spool_file_) spool_row_.append("\r\n");
    end_spool_row();
    if (display_cancel.load()) {
      display_cancel.store(false);
      return false;
    }
    if (screen_.size() >= flush_at || spool_batch_.size() >= flush_at) release_held();
    return true;
  }

  // The table shows each row as it comes: nothing waits for the end of the
  // held rows or of the result.
  bool end_of_held() { return true; }
  bool finish() { return true; }

  // The spool text gathered so far to the file, then the screen text to the terminal.
  void release_held() override {
    if (!spool_batch_.empty()) {
      if (!spool_file_->append(spool_batch_.view()) && !spool_failed_reported_) {
        // Said once per table; the rows still reach the screen.
        show_text(screen_.view().substr(0, spool_mark_));
        screen_.erase_front(spool_mark_);
        state_.out.printf("ERROR：指定文件的路径不正确！\r\n");
        spool_failed_reported_ = true;
        state_.failed = true;
      }
      spool_batch_.clear();
    }
    if (!screen_.empty()) {
      show_text(screen_.view());
      screen_.clear();
    }
    state_.out.flush();
  }

 private:
  void show_text(std::string_view text) {
    if (rows_) {
      state_.out.write_rows(text);
    } else {
      state_.out.write(text);
    }
  }

  // The row's cells (after the page's heading) without its line end. On the
  // screen a blank goes before every cell but the first; in the spool file
  // before every cell.
  void write_row(TextBuffer& text, std::size_t room, bool heading, client::Row row, CellTarget target) {
    char* p = text.room(room);
    if (heading) {
      const std::string& line = target == CellTarget::console ? shown_heading_ : heading_;
      std::memcpy(p, line.data(), line.size());
      p += line.size();
    }
    for (int i = 0; i < columns_; ++i) {
      if (i > 0 || target == CellTarget::spool) *p++ = ' ';
      p = target == CellTarget::console
              ? write_shown_cell(p, row, i, types_[static_cast<std::size_t>(i)], settings_, escape_)
              : write_display_cell(p, row, i, types_[static_cast<std::size_t>(i)], settings_, target);
      *p++ = '|';
    }
    text.extend_to(p);
  }

  // The row (or what was shown of it) is complete: its spool text joins the
  // rows waiting for the file.
  void end_spool_row() {
    if (!spool_file_) return;
    if (spool_batch_.empty()) spool_mark_ = screen_.size();
    spool_batch_.append(spool_row_.view());
    spool_row_.clear();
  }

  Display& state_;
  const ConsoleSettings& settings_;
  const std::int32_t pagesize_;
  const int columns_;
  const std::size_t cell_room_;
  const platform::ControlEscape escape_;  // for the screen's text; the spool file keeps the bytes
  std::vector<std::int32_t> types_;
  std::string heading_;  // the heading line between its line ends, empty with HEADING off
  std::string shown_heading_;  // the same for the screen, its names escaped
  std::optional<RowWriter> rows_;  // set when the rows go out in another format than the table
  TextBuffer screen_;              // the screen text, or the rows in that format
  // Rows per page (the magnitude of PAGESIZE, 0 for no pages), and the rows
  // of the current page printed so far.
  const std::int64_t page_size_;
  std::int64_t row_in_page_ = 0;
  std::optional<platform::AppendAtPath> spool_file_;
  TextBuffer spool_row_;    // the spool text of the row being printed
  TextBuffer spool_batch_;  // ended rows not yet in the file
  std::size_t spool_mark_ = 0;  // in screen_: where the first row of spool_batch_ ended
  bool spool_failed_reported_ = false;
};

// The rows in the aligned or vertical layout. Rows are gathered into a window
// (those held when the table starts, then about display_window bytes of
// texts at a time) and shown when the window is complete, widths taken from its
// rows. The spool file receives exactly what the screen shows, appended
// before each write to the screen; the pause hint is the screen's alone.
class LayoutPrinter final : public client::HeldOutput {
 public:
  LayoutPrinter(Display& state, const client::ResultSet& result)
      : state_(state),
        settings_(state.settings),
        window_(result, state.settings, state.terminal.text_escape()),
        page_size_(state.settings.pagesize < 0 ? -std::int64_t{state.settings.pagesize} : state.settings.pagesize) {
    if (settings_.spool_on && settings_.spool_path.has_value()) spool_file_.emplace(*settings_.spool_path);
    window_.reserve(display_window);
  }
  LayoutPrinter(const LayoutPrinter&) = delete;
  LayoutPrinter& operator=(const LayoutPrinter&) = delete;

  // Takes one row into the window; a full window is shown. False once the
  // display has ended: no later row is shown.
  bool show(client::Row row) {
    window_.add(row);
    if (gathering_held_) return true;
    if (window_.bytes() < display_window && !display_cancel.load()) return true;
    return show_window();
  }

  // The rows held when the table started are the first window.
  bool end_of_held() {
    gathering_held_ = false;
    return show_window();
  }

  // Shows what the window holds; a result without rows shows its aligned
  // heading.
  bool finish() {
    if (shown_ == 0 && window_.rows() == 0) {
      if (settings_.heading) {
        make_layout_writer(window_.settle(settings_.layout, state_.terminal.columns()), window_)->heading(screen_);
      }
      return true;
    }
    return show_window();
  }

  void release_held() override {
    if (!screen_.empty()) {
      if (spool_file_ && !spool_file_->append(screen_.view()) && !spool_failed_reported_) {
        // Said once per table; the rows still reach the screen.
        state_.out.write(screen_.view());
        screen_.clear();
        state_.out.printf("ERROR：指定文件的路径不正确！\r\n");
        spool_failed_reported_ = true;
        state_.failed = true;
      }
      state_.out.write(screen_.view());
      screen_.clear();
    }
    state_.out.flush();
  }

 private:
  bool show_window() {
    const std::unique_ptr<LayoutWriter> writer =
        make_layout_writer(window_.settle(settings_.layout, state_.terminal.columns()), window_);
    const std::size_t rows = window_.rows();
    bool shown = true;
    for (std::size_t i = 0; i < rows; ++i) {
      // A heading at each page and at each new window, whose widths differ.
      if (settings_.heading && (i == 0 || (page_size_ != 0 && row_in_page_ == 0))) writer->heading(screen_);
      writer->row(screen_, i, shown_ + 1);
      ++shown_;
      const bool page_full = page_size_ != 0 && ++row_in_page_ == page_size_;
      if (page_full) row_in_page_ = 0;
      if (settings_.b_pause && page_full && pause_stops()) {
        shown = false;
        break;
      }
      if (display_cancel.load()) {
        display_cancel.store(false);
        shown = false;
        break;
      }
      if (screen_.size() >= flush_at) release_held();
    }
    window_.clear();
    return shown;
  }

  // A page is complete: waits for a key, with a hint of the keys on the
  // screen meanwhile. True for a stop key.
  bool pause_stops() {
    static constexpr std::string_view hint = "-- any key: next page, q or Esc: stop --";
    platform::KeyHold hold(state_.terminal);
    platform::PauseInterrupts pause;
    release_held();
    // The hint goes to a terminal only, and goes once a key is pressed.
    const bool at_terminal = state_.terminal.columns() > 0;
    if (at_terminal) {
      state_.out.write(hint);
      state_.out.flush();
    }
    const int key = state_.terminal.read_pause_key();
    if (at_terminal) {
      state_.out.write("\r" + std::string(hint.size(), ' ') + "\r");
      state_.out.flush();
    }
    return is_stop_key(key);
  }

  Display& state_;
  const ConsoleSettings& settings_;
  LayoutWindow window_;
  const std::int64_t page_size_;  // rows per page, 0 for no pages
  std::int64_t row_in_page_ = 0;
  std::int64_t shown_ = 0;  // rows shown so far
  bool gathering_held_ = true;
  TextBuffer screen_;
  std::optional<platform::AppendAtPath> spool_file_;
  bool spool_failed_reported_ = false;
};

bool uses_layout(const Display& state) {
  return state.row_format == RowFormat::table && state.settings.layout != Layout::table;
}

void print_layout(Display& state, client::ResultSet& result,
                  std::optional<platform::BreakHandler>& break_handler) {
  LayoutPrinter printer(state, result);
  client::rewind_rows(result);
  break_handler.emplace(display_cancel);
  while (client::Row row = client::next_row(result)) printer.show(row);
  if (printer.end_of_held()) printer.finish();
  printer.release_held();
}

// The held rows, then the rest as it arrives (print_streamed_table).
template <typename Printer>
std::int64_t stream_rows(Display& state, client::ResultSet& result,
                         std::optional<platform::BreakHandler>& break_handler, Printer& printer) {
  client::rewind_rows(result);
  break_handler.emplace(display_cancel);
  bool showing = true;
  while (client::Row row = client::next_row(result)) {
    if (!printer.show(row)) {
      showing = false;
      break;
    }
  }
  if (showing) showing = printer.end_of_held();
  result.drop_rows();
  // Once the display has stopped, Ctrl+C stops reading the rest as well.
  if (!showing && platform::interrupts_taken()) break_handler.reset();
  std::optional<std::int64_t> end_ms;
  if (showing) {
    HoldOutput hold(result.connection, printer);
    for (;;) {
      client::Row row = client::read_next_row(result, state.notices);
      if (row == nullptr) {
        end_ms = state.millis();
        break;
      }
      // After an error the server's rows are not shown: the statement failed.
      if (!result.ok && is_failure_reply(result)) break;
      if (!printer.show(row)) {
        showing = false;
        break;
      }
      if (result.row_pool.used_bytes() >= recycle_rows_at) result.drop_rows();
    }
    if (showing) printer.finish();
  }
  printer.release_held();
  if (!end_ms) {
    if (platform::interrupts_taken()) break_handler.reset();
    client::skip_rows(result, state.notices);
    end_ms = state.millis();
  }
  result.drop_rows();
  return *end_ms;
}

}  // namespace

void print_table(Display& state, client::ResultSet& result,
                 std::optional<platform::BreakHandler>& break_handler) {
  if (uses_layout(state)) return print_layout(state, result, break_handler);
  TablePrinter printer(state, result, result.held_rows != 0);
  client::rewind_rows(result);
  break_handler.emplace(display_cancel);
  while (client::Row row = client::next_row(result)) {
    if (!printer.show(row)) break;
  }
  printer.release_held();
}

void print_table(Display& state, client::ResultSet& result) {
  std::optional<platform::BreakHandler> break_handler;
  print_table(state, result, break_handler);
}

std::int64_t print_streamed_table(Display& state, client::ResultSet& result,
                                  std::optional<platform::BreakHandler>& break_handler) {
  if (uses_layout(state)) {
    LayoutPrinter printer(state, result);
    return stream_rows(state, result, break_handler, printer);
  }
  TablePrinter printer(state, result, true);
  return stream_rows(state, result, break_handler, printer);
}

void print_description(Display& state, client::ResultSet& result) {
  client::rewind_rows(result);
  std::string text = "Column_Name                                       NULL       Data_Type";
  text += rule;
  char line[64];
  for (int i = 0; i < result.column_count; ++i) {
    const client::ColumnInfo& column = result.columns[i];
    const char* name = column.name;
    // The qualifier ends at the first dot: a column name of its own may hold
    // dots, a table name the server qualifies with does not.
    if (const char* dot = std::strchr(name, '.')) name = dot + 1;
    const std::size_t before = text.size();
    platform::append_escaped(text, name, state.terminal.text_escape());
    const std::size_t n = text.size() - before;
    if (n < 48) text.append(48 - n, ' ');
    text += " | ";
    text += (column.flags & 2) != 0 ? "NOT NULL | " : "         | ";
    text += client::type_name_of(result, i);
    if (column.type == client::tc_numeric && column.size != -1) {
      std::snprintf(line, sizeof line, "(%d,%d)", static_cast<int>(static_cast<std::int16_t>(column.size >> 16)),
                    column.size & 0xFFFF);
      text += line;
    } else if (column.type == client::tc_char || column.type == client::tc_char_31) {
      std::snprintf(line, sizeof line, "(%d)", column.size);
      text += line;
    }
    text += " \r\n";
  }
  state.out.write(text);
}

}  // namespace present
