#include "session/redirections.h"

#include <new>

#include "client/connection.h"
#include "client/execute.h"
#include "platform/output_file.h"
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

// The system's own text, its backslash and r before the line feed included.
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

// One export under way: the cursor's fetches, the text gathered for the
// file, and how far it got.
class CursorExport {
 public:
  CursorExport(ConsoleState& state, const std::string& path, std::unique_ptr<platform::OutputFile> file,
               present::TextBuffer& lines)
      : state_(state), path_(path), file_(std::move(file)), lines_(lines) {}

  void run(std::string_view text) {
    Step step = run_cursor_statement(state_, "declare printf_cur1 cursor for " + std::string(text));
    if (step == Step::ok) step = run_cursor_statement(state_, "open printf_cur1");
    if (step == Step::lost) return lost();
    if (step == Step::message) return;
    if (fetch_all()) finish();
  }

 private:
  // Fetches until a fetch comes back short or empty, a message ends it, the
  // file refuses the text or Ctrl+C stops it. False when the connection was
  // lost (that is reported here).
  bool fetch_all() {
    std::unique_ptr<client::ResultSet> r = execute_statement(state_, fetch_sql);
    for (;;) {
      if (!r) return lost_connection();
      if (r->message != nullptr) {
        state_.out.printf("%s", state_.out.shown(r->message).c_str());
        if (present::is_failure_reply(*r)) state_.failed = true;
        return true;
      }
      const bool cut = !connection_usable(state_);  // the rows stopped part-way
      const std::int32_t rows = r->row_count;
      const bool more = !cut && !platform::stop_requested() && rows != 0 && (total_ + rows) % fetch_rows == 0;
      // The next fetch is asked for before this one is written out, so the
      // server reads ahead while the file is written. Only the rows of one
      // fetch are ever held here; the next one waits in the socket.
      const bool ahead = more && send_fetch_ahead(state_, fetch_sql);
      write_rows(*r);
      r.reset();
      if (cut) return lost_connection();
      if (written_ && platform::stop_requested()) stopped_ = true;
      if (!written_ || !more || stopped_) {
        if (ahead) r = read_fetch_ahead(state_);  // its rows are not wanted, but its reply must be read
        if (ahead && !r) return lost_connection();
        return true;
      }
      // The system's own text, its spelling included.
      if (total_ % progress_every == 0) state_.out.printf("\r\nHave export %d redords", total_);
      r = ahead ? read_fetch_ahead(state_) : nullptr;
    }
  }

  // One fetch's rows as text into the file, the column names before the first.
  void write_rows(client::ResultSet& r) {
    if (first_ && state_.settings.sput_head) present::append_export_header(lines_, r);
    first_ = false;
    client::rewind_rows(r);
    while (client::Row row = client::next_row(r)) {
      present::append_export_row(lines_, r, row);
      if (lines_.size() >= flush_text_at) write_lines();
      ++total_;
    }
    write_lines();
  }

  // The stream writes each piece of text straight to the file: pieces are
  // larger than its own buffer, so nothing is copied twice.
  void write_lines() {
    written_ = (lines_.empty() || file_->write(lines_.view())) && written_;
    lines_.clear();
  }

  bool lost_connection() {
    lost();
    return false;
  }

  void lost() {
    file_.reset();
    state_.out.printf("\r\nExport incomplete: %d records written to %s before the connection was lost.\r\n", total_,
                      path_.c_str());
    report_lost_reply(state_);
  }

  // Everything must be on disk before the export is reported as done.
  void finish() {
    written_ = file_->close() && written_;
    file_.reset();
    if (written_ && stopped_) {
      state_.out.printf("\r\nExport stopped by Ctrl+C: %d records written to %s; the rest was not fetched.\r\n",
                        total_, path_.c_str());
      state_.failed = true;
    } else if (written_) {
      state_.out.printf("\r\nTotal:%d record", total_);
    } else {
      state_.out.printf("\r\nExport incomplete: writing %s failed after %d records.\r\n", path_.c_str(), total_);
      state_.failed = true;
    }
    if (!state_.must_stop()) execute_statement(state_, "close printf_cur1");
  }

  const std::string fetch_sql = "fetch 5000 from printf_cur1;";
  ConsoleState& state_;
  const std::string& path_;
  std::unique_ptr<platform::OutputFile> file_;
  present::TextBuffer& lines_;
  std::int32_t total_ = 0;
  bool written_ = true;
  bool first_ = true;
  bool stopped_ = false;
};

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
    state.out.printf("ERROR:分配内存失败！\\r\n");  // the system's own text, backslash and r included
    state.failed = true;
    return;
  }
  std::unique_ptr<platform::OutputFile> file = platform::open_output(path, platform::OutputMode::replace);
  if (!file) {
    state.out.printf("%s", file_error);
    state.failed = true;
    return;
  }
  // Ctrl+C (at a terminal) ends the export after the fetch it is reading.
  platform::StepInterrupts steps;
  CursorExport(state, path, std::move(file), lines).run(text);
}

}  // namespace session
