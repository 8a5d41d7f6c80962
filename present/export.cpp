#include "present/execution.h"
#include "present/redirect.h"

#include <new>

#include "platform/files.h"

namespace present {

namespace {

constexpr int fetch_rows = 5000;
constexpr int progress_every = 100000;
// Export text is handed to the stream in pieces of about this size, so one
// fetch is never held twice (rows and their text) for long.
constexpr std::size_t flush_text_at = 256 * 1024;
constexpr std::size_t stream_buffer_size = 1024 * 1024;

const char file_error[] = "ERROR:文件操作异常或指定盘符无操作权限！\\r\n";

enum class Step { ok, message, lost };

// Runs one cursor statement; prints the reply's message, if any, as it is.
Step run_cursor_statement(ConsoleState& state, const std::string& sql) {
  std::unique_ptr<client::ResultSet> r = execute_statement(state, sql);
  if (!r) return Step::lost;
  if (r->message != nullptr) {
    state.out.printf("%s", r->message);
    return Step::message;
  }
  return Step::ok;
}

bool write_text(std::FILE* f, std::string& text) {
  const bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
  text.clear();
  return ok;
}

}  // namespace

void export_through_cursor(ConsoleState& state, std::string_view text, const std::string& path) {
  if (!state.conn) {
    recover_connection(state);
    return;
  }
  std::string lines;
  std::unique_ptr<char[]> stream_buffer;
  try {
    lines.reserve(flush_text_at + 64 * 1024);
    stream_buffer.reset(new char[stream_buffer_size]);
  } catch (const std::bad_alloc&) {
    state.out.printf("ERROR:分配内存失败！\\r\n");
    return;
  }
  platform::File file = platform::open_file(path, "wb");
  if (!file) {
    state.out.printf("%s", file_error);
    return;
  }
  std::setvbuf(file.get(), stream_buffer.get(), _IOFBF, stream_buffer_size);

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

  bool written = true;
  bool first = true;
  for (;;) {
    std::unique_ptr<client::ResultSet> r = execute_statement(state, "fetch 5000 from printf_cur1;");
    if (!r) return lost();
    if (r->message != nullptr) {
      state.out.printf("%s", r->message);
      break;
    }
    if (first && state.settings.sput_head) append_export_header(lines, *r);
    first = false;
    const std::int32_t rows = r->row_count;
    client::rewind_rows(*r);
    while (client::Row row = client::next_row(*r)) {
      append_export_row(lines, *r, row);
      if (lines.size() >= flush_text_at) written = write_text(file.get(), lines) && written;
      ++total;
    }
    written = write_text(file.get(), lines) && written;
    if (!written) break;
    if (total % fetch_rows != 0 || rows == 0) break;
    if (total % progress_every == 0) state.out.printf("\r\nHave export %d redords", total);
  }

  // Everything must be on disk before the export is reported as done.
  written = written && std::fflush(file.get()) == 0;
  written = std::fclose(file.release()) == 0 && written;
  if (written) {
    state.out.printf("\r\nTotal:%d record", total);
  } else {
    state.out.printf("\r\nExport incomplete: writing %s failed after %d records.\r\n", path.c_str(), total);
  }
  execute_statement(state, "close printf_cur1");
}

}  // namespace present
