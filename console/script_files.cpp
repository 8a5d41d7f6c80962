#include "console/script_files.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "client/execute.h"
#include "console/script_files_scan.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "present/outcome.h"
#include "session/execution.h"
#include "session/statement_kind.h"

namespace console {

namespace {

enum class Command { execfile, execfile2 };

const char not_find_begin[] =
    "Not find EXECBEGIN,the sql in sh-file should begin with EXECBEGIN and end with EXECEND \n";
const char not_find_end[] = "Not find EXECEND,the sql in sh-file should begin with EXECBEGIN and end with EXECEND \n";
const char over_2m[] = "sql length >2M  ,the sql in sh-file should less than 2M \n";

// One file of a script command. A statement that gets no reply stops the
// whole command: the statements after it may depend on it, so none of them
// is sent on a new session. When the console stops on the first failure, a
// reply with an error or fatal message, or a file that cannot be run, stops
// it too.
class ScriptFile {
 public:
  ScriptFile(session::ConsoleState& state, const std::string& path, std::FILE* file)
      : state_(state), out_(state.out), path_(path), file_(file) {}

  bool lost() const { return lost_; }
  // The text whose reply was lost, for the recovery to judge.
  const std::string& lost_text() const { return lost_text_; }
  // A reply with an error or fatal message stopped the file.
  bool stopped_by_reply() const { return stopped_by_reply_; }
  // A change went out with the plain request while AUTO_COMMIT is off: it is
  // not on the replay list, so a lost connection would take it silently.
  bool unreplayable() const { return unreplayable_; }
  // Ctrl+C asked the file to stop; `sent` statements or pieces had their
  // replies by then.
  bool interrupted() const { return interrupted_; }
  int sent() const { return sent_; }

  void execfile_small();
  void execfile_pieces();
  void execfile2_small();
  void execfile2_pieces();

 private:
  // Through the tracked execution (idle reconnect, replay list). Replies are
  // not shown: their rows are read and dropped as they arrive. `line` is the
  // file line the statement starts on.
  void send_tracked(std::string_view sql, std::int64_t line) {
    if (halted()) return;
    if (refused_load(sql, line)) return;
    std::unique_ptr<client::ResultSet> r = session::open_statement(state_, sql);
    if (r) client::skip_rows(*r, state_.notices);
    if (!r || r->cut) {
      lose(sql);
    } else {
      ++sent_;
      check_reply(*r, line);
    }
    halted();
  }
  // By the plain request: a connection the server closed part-way through the
  // file is not replaced (changes sent so far would be lost from the session
  // silently): the request is not written, and the file stops.
  void send_plain(std::string_view sql) {
    if (halted()) return;
    if (refused_load(sql, no_line)) return;
    std::unique_ptr<client::ResultSet> r = session::open_plain(state_, sql);
    if (r) client::skip_rows(*r, state_.notices);
    if (!r || r->cut) {
      lose(sql);
      return;
    }
    if (session::escapes_replay(state_, sql)) unreplayable_ = true;
    ++sent_;
    check_reply(*r, no_line);
    halted();
  }
  // Ctrl+C (at a terminal) stops the file before its next statement or piece.
  bool halted() {
    if (platform::stop_requested()) interrupted_ = true;
    return interrupted_;
  }
  // Replies are not shown, apart from a failure: its message, with the file
  // and, when one statement was sent, the line it starts on, as compilers and
  // other consoles name the place ("FILE:LINE: Error: ...").
  void check_reply(const client::ResultSet& r, std::int64_t line) {
    if (!present::is_failure_reply(r)) return;
    state_.failed = true;
    const char* kind = r.message_kind == client::MessageKind::fatal ? "Fatal" : "Error";
    const std::string message = out_.shown(r.message != nullptr ? r.message : "");
    if (line == no_line) {
      out_.printf("%s: %s: %s\r\n\r\n", path_.c_str(), kind, message.c_str());
    } else {
      out_.printf("%s:%lld: %s: %s\r\n\r\n", path_.c_str(), static_cast<long long>(line), kind, message.c_str());
    }
    if (state_.must_stop()) stopped_by_reply_ = true;
  }
  static constexpr std::int64_t no_line = 0;
  // A LOAD behind a comment would make the server wait for a data stream that
  // only TABLDR sends: it is not sent, and counts as a failed statement.
  bool refused_load(std::string_view sql, std::int64_t line) {
    if (!session::starts_stream_load(sql)) return false;
    state_.failed = true;
    const char* text = "a LOAD statement is run by TABLDR only; it was not sent";
    if (line == no_line) {
      out_.printf("%s: Error: %s\r\n\r\n", path_.c_str(), text);
    } else {
      out_.printf("%s:%lld: Error: %s\r\n\r\n", path_.c_str(), static_cast<long long>(line), text);
    }
    if (state_.must_stop()) stopped_by_reply_ = true;
    return true;
  }
  // The file cannot be run (further): says why.
  void refuse(const char* text) {
    out_.printf("%s", text);
    state_.failed = true;
  }
  bool stopped() const { return lost_ || interrupted_ || state_.must_stop(); }
  void lose(std::string_view sql) {
    lost_ = true;
    lost_text_.assign(sql);
  }
  bool seek(std::int64_t offset) { return platform::seek_file(file_, offset); }
  void no_statement_end(int piece) {
    out_.printf("Block %d of %s holds no \";\" outside quotes, the rest of the file is not sent.\r\n", piece,
                path_.c_str());
    state_.failed = true;
  }

  session::ConsoleState& state_;
  platform::Out& out_;
  const std::string& path_;
  std::FILE* file_;
  bool lost_ = false;
  std::string lost_text_;
  bool unreplayable_ = false;
  bool stopped_by_reply_ = false;
  bool interrupted_ = false;
  int sent_ = 0;
};

// Small files: the whole text is gathered in reads of 4096 bytes; a block is
// run as soon as its EXECEND has arrived.
void ScriptFile::execfile_small() {
  std::string buffer;
  // Just after the EXECBEGIN of the pending block, or no_block.
  constexpr std::size_t no_block = std::string::npos;
  std::size_t begin = no_block;
  bool first_search = true;
  bool ran_block = false;
  // The file line that buffer[0] is on.
  std::int64_t buffer_line = 1;
  auto lines_in = [&](std::size_t from, std::size_t to) {
    return static_cast<std::int64_t>(std::count(buffer.begin() + static_cast<std::ptrdiff_t>(from),
                                                buffer.begin() + static_cast<std::ptrdiff_t>(to), '\n'));
  };

  // 1: begin is set; 0: not yet (read on); -1: the file ends here.
  auto find_begin = [&]() -> int {
    if (begin != no_block) return 1;
    std::optional<std::size_t> at = find_marker(out_, buffer, exec_begin);
    if (!at && first_search) {
      refuse(not_find_begin);
      return -1;
    }
    first_search = false;
    if (!at) return 0;
    begin = *at + exec_begin.size();
    return 1;
  };
  auto find_end = [&]() { return find_marker(out_, std::string_view(buffer).substr(begin), exec_end); };
  // Runs buffer[begin, end) and drops the buffer up to the "E" of its EXECEND.
  auto run_block = [&](std::size_t end_offset, bool echo) {
    const std::size_t end = begin + end_offset;
    const std::string_view sql = std::string_view(buffer).substr(begin, end - begin);
    if (echo) out_.write(sql);
    out_.write("\n");
    const std::size_t first = sql.find_first_not_of(" \t\r\n");
    const std::int64_t line = buffer_line + lines_in(0, first == std::string_view::npos ? begin : begin + first);
    send_tracked(sql, line);
    ran_block = true;
    buffer_line += lines_in(0, end + 1);
    buffer.erase(0, end + 1);
    begin = no_block;
    return !stopped();
  };

  char chunk[script_read_chunk];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file_);
    if (n == 0 && (std::ferror(file_) || buffer.empty())) return;
    buffer.append(chunk, n);
    if (buffer.size() > script_piece_size + script_read_chunk) {  // the file grew while it was read
      refuse(over_2m);
      return;
    }

    if (n == sizeof chunk) {
      const int found = find_begin();
      if (found < 0) return;
      if (found == 0) continue;
      std::optional<std::size_t> end = find_end();
      if (!end) continue;
      if (!run_block(*end, true)) return;
      if (buffer.size() > 16) {
        const std::size_t next = buffer.find(exec_begin);
        if (next != std::string::npos) {
          begin = next + exec_begin.size();
          find_end();  // looked at once more; the block runs after the next read
        }
      }
      continue;
    }

    // The last of the file is in the buffer: run every block that is left.
    if (buffer.size() > script_piece_size) {
      refuse(over_2m);
      return;
    }
    if (find_begin() <= 0) return;
    std::optional<std::size_t> end = find_end();
    if (!end) {
      if (!ran_block) refuse(not_find_end);
      return;
    }
    for (;;) {
      if (!run_block(*end, false)) return;
      if (buffer.size() <= 16) return;
      std::optional<std::size_t> at = find_marker(out_, buffer, exec_begin);
      if (!at) return;
      begin = *at + exec_begin.size();
      end = find_end();
      if (!end) return;
    }
  }
}

// Files of 2 MiB or more: one EXECBEGIN at the start, one EXECEND at the end;
// each piece is cut after its last statement and sent wrapped in the markers.
void ScriptFile::execfile_pieces() {
  std::string data(script_piece_size, '\0');
  std::string piece;
  for (int number = 1;; ++number) {
    const std::int64_t at = platform::file_position(file_);
    const std::size_t n = std::fread(data.data(), 1, script_piece_size, file_);
    const bool whole = n == script_piece_size;
    if (whole) out_.printf("正在操作第%d块数据\\n", number);
    const std::string_view read(data.data(), n);

    std::size_t skipped = 0;
    if (number == 1) {
      piece.assign(read);
    } else {
      skipped = std::min(read.find_first_not_of("\t\n\r"), read.size());
      piece.assign("EXECBEGIN\r\n");
      piece.append(read.substr(skipped));
    }
    const std::size_t wrapper = number == 1 ? 0 : 11;
    if (number == 1 || !find_marker(out_, read, exec_end)) {
      std::optional<std::size_t> cut = end_of_last_statement(piece);
      if (!cut) {
        // A fragment without a statement end is never sent; a piece of only
        // line ends (the end of the file) ends the file quietly.
        if (piece.find_first_not_of("\t\n\r ", wrapper) != std::string::npos) no_statement_end(number);
        return;
      }
      piece.resize(*cut);
      piece.append(exec_end);
      if (!seek(at + static_cast<std::int64_t>(*cut - wrapper + skipped))) return;
    }

    const std::size_t b = piece.find(exec_begin);
    if (b == std::string::npos) {
      refuse(not_find_begin);
      return;
    }
    const std::string_view body = std::string_view(piece).substr(b + exec_begin.size());
    if (std::optional<std::size_t> e = find_marker(out_, body, exec_end)) {
      send_plain(body.substr(0, *e));
      if (stopped()) return;
    }
    if (!whole) return;
  }
}

void ScriptFile::execfile2_small() {
  std::string text;
  char chunk[script_read_chunk];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file_)) > 0) {
    text.append(chunk, n);
    if (text.size() > script_piece_size) {
      refuse(over_2m);
      return;
    }
  }
  const std::size_t last = text.find_last_not_of("\t\n\r");
  if (last == std::string::npos || text[last] != ';') return;
  text.resize(last + 1);
  out_.write(text);
  out_.write("\n");
  send_plain(text);
}

void ScriptFile::execfile2_pieces() {
  std::string data(script_piece_size, '\0');
  for (int number = 1;; ++number) {
    const std::int64_t at = platform::file_position(file_);
    const std::size_t n = std::fread(data.data(), 1, script_piece_size, file_);
    out_.printf("正在操作第%d块数据\\n", number);
    const bool whole = n == script_piece_size;
    std::string_view piece(data.data(), n);
    if (whole) {
      // The last byte stays for the next piece, so a cut always leaves it something.
      piece.remove_suffix(1);
      std::optional<std::size_t> cut = end_of_last_statement(piece);
      if (!cut) {
        no_statement_end(number);
        return;
      }
      piece = piece.substr(0, *cut);
      if (!seek(at + static_cast<std::int64_t>(*cut))) return;
    }
    const std::size_t start = piece.find_first_not_of("\n\r");
    // What is left after the last statement may be only line ends and blanks.
    if (start != std::string_view::npos && piece.find_first_not_of("\t\n\r ", start) != std::string_view::npos) {
      send_plain(piece.substr(start));
      if (stopped()) return;
    }
    if (!whole) return;
  }
}

void run_script_command(session::ConsoleState& state, std::string_view line, Command command) {
  if (!state.conn) {
    session::recover_connection(state);
    return;
  }
  const std::string path = script_path(line);
  if (path.size() > max_script_path) {
    state.out.printf("the file_path is too long! \r\n");
    state.failed = true;
    return;
  }
  // The first Ctrl+C stops the run at its next statement or piece.
  platform::StepInterrupts steps;
  std::vector<std::string> files;
  if (platform::is_directory(path)) {
    if (!list_files(state.out, path, files)) state.failed = true;
    if (state.must_stop()) return;
  } else {
    files.push_back(path);
  }

  for (const std::string& file_path : files) {
    if (platform::stop_requested()) {
      state.out.printf("Stopped by Ctrl+C before %s; it and the files after it were not run.\r\n",
                       file_path.c_str());
      state.failed = true;
      return;
    }
    state.out.printf("Current file is %s\n", file_path.c_str());
    platform::File file = platform::open_file(file_path, command == Command::execfile ? "r" : "rb");
    std::optional<std::int64_t> size = file ? platform::file_size(file_path) : std::nullopt;
    if (!size) {
      state.out.printf("the file_path is not a file \r\n");
      state.failed = true;
      if (state.must_stop()) return;
      continue;
    }
    const std::int64_t pieces = *size / static_cast<std::int64_t>(script_piece_size);
    if (command == Command::execfile) {
      state.out.printf("%lld %d\n", static_cast<long long>(*size), static_cast<int>(pieces + 1));
    } else {
      state.out.printf("file_size %lld\n", static_cast<long long>(*size));
    }
    const std::int64_t start = state.millis();
    // A server that closed the connection while the console was idle gets a
    // new one before the file's first statement, so the file runs whole.
    if (!session::reconnect_if_closed(state)) {
      session::report_lost_reply(state);
      return;
    }
    ScriptFile script(state, file_path, file.get());
    // Sizes are 32-bit numbers to the server's tools: 2 GiB or more is not run.
    if (*size > std::numeric_limits<std::int32_t>::max()) {
      state.out.printf("the file is 2G or larger, not run \r\n");
      state.failed = true;
      if (state.must_stop()) return;
      if (command == Command::execfile) continue;
    } else if (command == Command::execfile) {
      pieces == 0 ? script.execfile_small() : script.execfile_pieces();
    } else {
      pieces == 0 ? script.execfile2_small() : script.execfile2_pieces();
    }
    if (script.unreplayable()) {
      session::note_unreplayable_change(state, (command == Command::execfile ? "EXECFILE " : "EXECFILE2 ") + file_path);
    }
    if (script.lost() || script.interrupted()) {
      if (script.lost()) session::report_lost_reply(state, script.lost_text());
      if (platform::stop_requested() || platform::interrupt_cut()) {
        state.out.printf("Stopped by Ctrl+C in %s after %d %s with a reply; the rest of it was not sent.\r\n",
                         file_path.c_str(), script.sent(), pieces == 0 ? "statements" : "pieces");
        state.failed = true;
        return;
      }
      state.out.printf("Stopped in %s: a statement got no reply; the statements after it were not sent.\r\n",
                       file_path.c_str());
      return;
    }
    if (state.must_stop()) {
      if (script.stopped_by_reply()) {
        state.out.printf("Stopped in %s: a statement failed; the statements after it were not sent.\r\n",
                         file_path.c_str());
      }
      return;
    }
    state.out.printf("\r\nUse time:%d ms.      \r\n", static_cast<int>(state.millis() - start));
  }
}

}  // namespace

void run_execfile(session::ConsoleState& state, std::string_view line) {
  run_script_command(state, line, Command::execfile);
}

void run_execfile2(session::ConsoleState& state, std::string_view line) {
  run_script_command(state, line, Command::execfile2);
}

}  // namespace console
