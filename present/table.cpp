#include "present/table.h"

#include <cstring>
#include <string>
#include <string_view>

#include "client/type_codes.h"
#include "platform/files.h"
#include "present/format.h"

namespace present {

namespace {

constexpr std::string_view rule =
    "\r\n------------------------------------------------------------------------------\r\n";

// Rows collect here and reach the terminal in large writes.
constexpr std::size_t flush_at = 64 * 1024;

// The column name without its qualifier: everything up to and including the
// first "%", or when there is none the first ".".
const char* short_name(const char* name) {
  if (const char* percent = std::strchr(name, '%')) return percent + 1;
  if (const char* dot = std::strchr(name, '.')) return dot + 1;
  return name;
}

void append_int(std::string& out, long long v) { out += std::to_string(v); }

std::string heading_line(const client::ResultSet& result, bool show_type) {
  std::string line;
  for (int i = 0; i < result.column_count; ++i) {
    const client::ColumnInfo& column = result.columns[i];
    line += short_name(column.name);
    if (show_type) {
      line += '(';
      line += client::type_name_of(result, i);
      if (column.type == client::tc_numeric && column.size != -1) {
        line += '(';
        append_int(line, static_cast<std::int16_t>(column.size >> 16));
        line += ',';
        append_int(line, column.size & 0xFFFF);
        line += ')';
      } else if (column.type == client::tc_char || column.type == client::tc_char_31) {
        line += '(';
        append_int(line, column.size);
        line += ')';
      }
      line += ')';
    }
    line += " | ";
  }
  return line;
}

// Appends one row's copy to the spool file, which stays open only for this write.
// Returns false when the file cannot be opened.
bool append_to_spool(const std::string& path, const std::string& bytes) {
  platform::File file = platform::open_file(path, "ab");
  if (!file) return false;
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
  return true;
}

bool is_stop_key(int key) { return key == 'q' || key == 'Q' || key == platform::key_escape; }

}  // namespace

void print_table(ConsoleState& state, client::ResultSet& result,
                 std::optional<platform::BreakHandler>& break_handler) {
  const ConsoleSettings& settings = state.settings;
  const std::int32_t pagesize = settings.pagesize;
  const int columns = result.column_count;
  std::int64_t rows_printed = 0;
  std::int64_t pause_count = 0;

  std::string screen;
  screen.reserve(flush_at + 4096);
  const std::string heading = settings.heading ? heading_line(result, settings.show_type) : std::string();
  if ((result.row_count == 0 || pagesize == 0) && settings.heading) {
    screen += "\r\n";
    screen += heading;
    screen += rule;
  }

  client::rewind_rows(result);
  break_handler.emplace(display_cancel);

  // The spool copy of the current row; the file is opened and closed per row.
  const bool spooling = settings.spool_on && settings.spool_path.has_value();
  bool spool_failed_reported = false;
  std::string spool;
  auto write_spool = [&] {
    if (!spooling) return;
    if (!append_to_spool(*settings.spool_path, spool) && !spool_failed_reported) {
      // Said once per table; the rows still reach the screen.
      state.out.write(screen);
      screen.clear();
      state.out.printf("ERROR：指定文件的路径不正确！\r\n");
      spool_failed_reported = true;
      state.failed = true;
    }
    spool.clear();
  };

  std::vector<std::int32_t> types(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) types[static_cast<std::size_t>(i)] = result.columns[i].type;

  while (client::Row row = client::next_row(result)) {
    if (pagesize != 0 && settings.heading && rows_printed % pagesize == 0) {
      screen += "\r\n";
      screen += heading;
      screen += rule;
      if (spooling) {
        spool += "\r\n";
        spool += heading;
        spool += rule;
      }
    }
    ++rows_printed;
    for (int i = 0; i < columns; ++i) {
      std::int32_t type = types[static_cast<std::size_t>(i)];
      if (i > 0) screen += ' ';
      format_display_cell(screen, row, i, type, settings, CellTarget::console);
      screen += '|';
      if (spooling) {
        spool += ' ';
        format_display_cell(spool, row, i, type, settings, CellTarget::spool);
        spool += '|';
      }
    }
    if (settings.b_pause && pagesize != 0) {
      ++pause_count;
      if (pause_count % pagesize == 0) {
        // Keys pressed while the page is shown wait for the pause unechoed.
        platform::KeyHold hold(state.terminal);
        state.out.write(screen);
        screen.clear();
        if (is_stop_key(state.terminal.read_key())) {
          write_spool();
          break;
        }
      }
    }
    screen += "\r\n";
    if (spooling) spool += "\r\n";
    if (display_cancel.load()) {
      display_cancel.store(false);
      write_spool();
      break;
    }
    write_spool();
    if (screen.size() >= flush_at) {
      state.out.write(screen);
      screen.clear();
    }
  }
  state.out.write(screen);
}

void print_table(ConsoleState& state, client::ResultSet& result) {
  std::optional<platform::BreakHandler> break_handler;
  print_table(state, result, break_handler);
}

void print_description(ConsoleState& state, client::ResultSet& result, int name_length) {
  client::rewind_rows(result);
  std::string text = "Column_Name                                       NULL       Data_Type";
  text += rule;
  char line[64];
  for (int i = 0; i < result.column_count; ++i) {
    const client::ColumnInfo& column = result.columns[i];
    const char* name = column.name;
    if (const char* dot = std::strchr(name, '.')) {
      // Never step past the end of a name shorter than the table name. Without
      // a known table name length the qualifier ends at the first dot.
      std::size_t skip = name_length > 0 ? static_cast<std::size_t>(name_length) + 1
                                         : static_cast<std::size_t>(dot - name) + 1;
      std::size_t length = std::strlen(name);
      name += skip < length ? skip : length;
    }
    std::size_t n = std::strlen(name);
    text.append(name, n);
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
