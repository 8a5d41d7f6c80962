#include "session/redirections.h"

#include "platform/output_file.h"
#include "session/execution.h"

namespace session {

void dump_first_column(ConsoleState& state, std::string_view text, const std::string& path, DumpMode mode) {
  if (!state.conn) {
    recover_connection(state);
    return;
  }
  const std::int64_t start = state.millis();
  std::unique_ptr<client::ResultSet> r = execute_statement(state, text);
  const std::int64_t end = state.millis();
  state.out.printf(mode == DumpMode::raw ? "Use time:%d ms.      \r\n" : "\r\nUse time:%d ms.      \r\n",
                   static_cast<int>(end - start));
  if (!r || !connection_usable(state)) {  // rows that stopped part-way are not dumped
    report_lost_reply(state, text);
    return;
  }
  if (!r->ok) {
    state.out.printf("Error:%s\r\n", state.out.shown(r->message != nullptr ? r->message : "").c_str());
    state.failed = true;
    return;
  }
  // Both modes write the bytes as they came: this platform's text files
  // translate nothing. The file is not truncated, so a longer older file
  // keeps its bytes beyond the new data.
  std::unique_ptr<platform::OutputFile> file = platform::open_output(path, platform::OutputMode::update);
  if (!file) {
    state.out.printf("Open file %s failed.\r\n", path.c_str());
    state.failed = true;
    return;
  }
  bool written = file->seek(0);
  if (r->column_count > 0) {
    client::rewind_rows(*r);
    while (written) {
      client::Row row = client::next_row(*r);
      if (row == nullptr) break;
      const std::int32_t n = client::cell_length(row, 0);
      if (n > 0) written = file->write({client::cell_data(row, 0), static_cast<std::size_t>(n)});
    }
  }
  written = file->close() && written;
  if (!written) {
    state.out.printf("Write file %s failed.\r\n", path.c_str());
    state.failed = true;
    return;
  }
  state.out.printf("\r\nTotal %d records.\r\n\r\n", r->row_count);
}

}  // namespace session
