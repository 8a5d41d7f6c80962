#include "session/redirections.h"

#include <new>

#include "client/connection.h"
#include "client/execute.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "present/outcome.h"
#include "present/redirect.h"
#include "session/execution.h"

namespace session {

namespace {

constexpr int fetch_rows = 5000;
constexpr int progress_every = 100000;
// Export text is handed to the stream in pieces of about this size, so a
// fetch's text is never held whole beside its rows.
constexpr std::size_t flush_text_at = 256 * 1024;

const char file_error[] = "ERROR:文件操作异常或指定盘符无操作权限！\\r\n";

enum class Step { ok, message, lost };

// Runs one cursor statement; prints the reply's message, if any, as it is.
Step run_cursor_statement(ConsoleState& state, const std::string& sql) {
  std::unique_ptr<client::ResultSet> r = execute_statement(state, sql);
  if (!r) return Step::lost;
  if (r->message != nullptr) {
    state.out.printf("%s", state.out.shown(r->message).c_str());
    if (present::is_failure_reply(*r)) state.failed = true;
    return Step::message;
  }
  return Step::ok;
}

// The fetches after the first go out before the previous reply has been
// written to the file; the wire sees the same requests in the same order.
bool send_fetch_ahead(ConsoleState& state, const std::string& sql) {
  if (!state.conn || !client::send_statement(*state.conn, sql)) return false;
  state.recovery.last_statement = sql;
  state.recovery.last_activity = static_cast<double>(state.seconds());
  return true;
}

std::unique_ptr<client::ResultSet> read_fetch_ahead(ConsoleState& state) {
  return client::read_reply(*state.conn, state.notices);
}

bool write_text(std::FILE* f, present::TextBuffer& text) {
  const bool ok = text.empty() || std::fwrite(text.view().data(), 1, text.size(), f) == text.size();
  text.clear();
  return ok;
}

}  // namespace

void export_through_cursor(ConsoleState& state, std::string_view text, const std::string& path) {
  if (!state.conn) {
    recover_connection(state);
    return;
  }
  present::TextBuffer lines;
  try {
    lines.room(flush_text_at + 64 * 1024);
  } catch (const std::bad_alloc&) {
    state.out.printf("ERROR:分配内存失败！\\r\n");
    state.failed = true;
    return;
  }
  platform::File file = platform::open_file(path, "wb");
  if (!file) {
    state.out.printf("%s", file_error);
    state.failed = true;
    return;
  }
  // The stream writes each piece of text straight to the file: pieces are
  // larger than its own buffer, so nothing is copied twice.

  // Ctrl+C (at a terminal) ends the export after the fetch it is reading.
  platform::StepInterrupts steps;
  bool stopped = false;
  std::int32_t total = 0;
  auto lost = [&] {
    file.reset();
    state.out.printf("\r\nExport incomplete: %d records written to %s before the connection was lost.\r\n", total,
                     path.c_str());
    report_lost_reply(state);
  };

  Step step = run_cursor_statement(state, "declare printf_cur1 cursor for " + std::string(text));
  if (step == Step::ok) step = run_cursor_statement(state, "open printf_cur1");
  if (step == Step::lost) return lost();
  if (step == Step::message) return;

  const std::string fetch_sql = "fetch 5000 from printf_cur1;";
  bool written = true;
  bool first = true;
  std::unique_ptr<client::ResultSet> r = execute_statement(state, fetch_sql);
  for (;;) {
    if (!r) return lost();
    if (r->message != nullptr) {
      state.out.printf("%s", state.out.shown(r->message).c_str());
      if (present::is_failure_reply(*r)) state.failed = true;
      break;
    }
    const bool cut = !connection_usable(state);  // the rows stopped part-way
    const std::int32_t rows = r->row_count;
    const bool more = !cut && !platform::stop_requested() && rows != 0 && (total + rows) % fetch_rows == 0;
    // The next fetch is asked for before this one is written out, so the
    // server reads ahead while the file is written. Only the rows of one
    // fetch are ever held here; the next one waits in the socket.
    const bool ahead = more && send_fetch_ahead(state, fetch_sql);

    if (first && state.settings.sput_head) present::append_export_header(lines, *r);
    first = false;
    client::rewind_rows(*r);
    while (client::Row row = client::next_row(*r)) {
      present::append_export_row(lines, *r, row);
      if (lines.size() >= flush_text_at) written = write_text(file.get(), lines) && written;
      ++total;
    }
    written = write_text(file.get(), lines) && written;
    client::release_result(r);
    if (cut) return lost();
    if (written && platform::stop_requested()) stopped = true;
    if (!written || !more || stopped) {
      if (ahead) r = read_fetch_ahead(state);  // its rows are not wanted, but its reply must be read
      if (ahead && !r) return lost();
      break;
    }
    if (total % progress_every == 0) state.out.printf("\r\nHave export %d redords", total);
    r = ahead ? read_fetch_ahead(state) : nullptr;
  }

  // Everything must be on disk before the export is reported as done.
  written = written && std::fflush(file.get()) == 0;
  written = std::fclose(file.release()) == 0 && written;
  if (written && stopped) {
    state.out.printf("\r\nExport stopped by Ctrl+C: %d records written to %s; the rest was not fetched.\r\n", total,
                     path.c_str());
    state.failed = true;
  } else if (written) {
    state.out.printf("\r\nTotal:%d record", total);
  } else {
    state.out.printf("\r\nExport incomplete: writing %s failed after %d records.\r\n", path.c_str(), total);
    state.failed = true;
  }
  if (!state.must_stop()) execute_statement(state, "close printf_cur1");
}

}  // namespace session
