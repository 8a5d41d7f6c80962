// loader/load_table.cpp - the stream load: the LOAD statement, record chunks cut
// from the data file, and the reply thread that collects the server's verdicts.
#include "loader/load_table.h"

#include <cstring>
#include <memory>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/request.h"
#include "platform/bulk_memory.h"
#include "platform/byte_order.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/thread.h"

namespace loader {
namespace {

// "导入错误:%s\r\n" in the GBK code page, as the server's users expect it.
constexpr const char* import_error_format = "\xB5\xBC\xC8\xEB\xB4\xED\xCE\xF3:%s\r\n";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads as much of `want` as the file holds; false on a read error.
bool read_block(std::FILE* file, char* into, std::size_t want, std::size_t& got) {
  got = 0;
  while (got < want) {
    std::size_t n = std::fread(into + got, 1, want - got, file);
    got += n;
    if (n == 0) return std::ferror(file) == 0;
  }
  return true;
}

// A large working area from the system, in large pages where it allows them:
// filling megabytes then costs a few page faults instead of one per 4 KiB,
// which on some machines is more than all the cutting of records. Ordinary
// heap memory when the system refuses.
class WorkArea {
 public:
  explicit WorkArea(std::size_t n) : bulk_(platform::BulkMemory::allocate(n)) {
    if (bulk_.data() == nullptr) heap_.reset(new char[n]);
  }
  char* get() const { return bulk_.data() != nullptr ? bulk_.data() : heap_.get(); }

 private:
  platform::BulkMemory bulk_;
  std::unique_ptr<char[]> heap_;
};

// Why the main thread stopped streaming before the end of the data file.
enum class Stop { none, server, data, interrupted };

// The main thread's side of one stream: cuts rows out of blocks of the data
// file into length-prefixed records and sends them as chunks.
class Streamer {
 public:
  Streamer(client::Connection& conn, LoadState& state, platform::Out& out, std::FILE* data,
           const std::string& data_path, std::string separator, char terminator)
      : conn_(conn),
        state_(state),
        out_(out),
        data_(data),
        data_path_(data_path),
        separator_(std::move(separator)),
        terminator_(terminator),
        buffer_(read_block_size + 1),
        area_(record_area_size) {}

  // Streams the whole file unless the server or the data stops it. May throw
  // TransportError.
  Stop run();
  void print_progress() {
    out_.printf("\rload total %u record %u bad rows.", static_cast<unsigned>(record_total_),
                static_cast<unsigned>(state_.bad_rows.load()));
    out_.flush();
  }

 private:
  bool server_says_stop() const { return state_.error.load() || !state_.running.load(); }
  std::size_t find_separator(std::size_t from, std::size_t len) const;
  void add_record(const char* row, std::size_t r);
  // Stops the stream at the current row: the rows before it go out, so what
  // the server loaded matches the message.
  Stop refuse_row(const std::string& why) {
    send_chunk();
    out_.printf("\r\nData file record %llu %s\r\n", static_cast<unsigned long long>(rows_seen_), why.c_str());
    return Stop::data;
  }
  void send_chunk();

  client::Connection& conn_;
  LoadState& state_;
  platform::Out& out_;
  std::FILE* data_;
  const std::string& data_path_;
  const std::string separator_;  // never empty, at most 7 bytes, no zero byte
  const char terminator_;
  WorkArea buffer_;  // one block of the file plus a zero byte
  WorkArea area_;    // the encoded records of one chunk
  std::size_t area_fill_ = 0;
  std::uint32_t area_count_ = 0;
  std::uint64_t record_total_ = 0;
  std::uint64_t rows_seen_ = 0;  // rows of the file cut so far, empty ones included
};

std::size_t Streamer::find_separator(std::size_t from, std::size_t len) const {
  const char* base = buffer_.get();
  const std::size_t s = separator_.size();
  while (from + s <= len) {
    const void* hit = std::memchr(base + from, separator_[0], len - from - s + 1);
    if (hit == nullptr) return len;
    std::size_t at = static_cast<std::size_t>(static_cast<const char*>(hit) - base);
    if (s == 1 || std::memcmp(base + at + 1, separator_.data() + 1, s - 1) == 0) return at;
    from = at + 1;
  }
  return len;
}

void Streamer::add_record(const char* row, std::size_t r) {
  // A separator that starts with the field terminator already closes the last
  // field; otherwise the terminator is added so every field is closed.
  const bool add_terminator = separator_[0] != terminator_;
  const std::size_t length = r + (add_terminator ? 1 : 0);
  // Short rows encode to more than they take in the file (4 bytes of length
  // each), so one block can overflow the area: send what is there first.
  if (area_fill_ + 4 + length > record_area_size) send_chunk();
  char* p = area_.get() + area_fill_;
  platform::store_be32(p, static_cast<std::uint32_t>(length));
  std::memcpy(p + 4, row, r);
  if (add_terminator) p[4 + r] = terminator_;
  area_fill_ += 4 + length;
  ++area_count_;
}

void Streamer::send_chunk() {
  // A chunk of no records would read as the end marker: never send one.
  if (area_count_ == 0) return;
  client::write_load_chunk(conn_, area_count_, area_.get(), area_fill_);
  record_total_ += area_count_;
  area_fill_ = 0;
  area_count_ = 0;
  print_progress();
}

Stop Streamer::run() {
  char* const buf = buffer_.get();
  const std::size_t s = separator_.size();
  std::size_t kept = 0;  // bytes of an unfinished row carried to the front
  while (!server_says_stop()) {
    if (platform::stop_requested()) {
      // Ctrl+C at a terminal: the end marker follows the chunks sent so far.
      out_.printf("\r\nLoad stopped by Ctrl+C after %llu records; the rest of the data file was not sent.\r\n",
                  static_cast<unsigned long long>(record_total_));
      return Stop::interrupted;
    }
    const std::size_t want = read_block_size - kept;
    std::size_t got = 0;
    if (!read_block(data_, buf + kept, want, got)) {
      send_chunk();
      out_.printf("\r\nRead data file %s failed\r\n", data_path_.c_str());
      return Stop::data;
    }
    const bool at_end = got < want;
    const std::size_t len = kept + got;
    buf[len] = '\0';
    if (len == 0) break;

    // Where the first zero byte lies: a row reaching it cannot be sent whole.
    const void* zero_hit = std::memchr(buf, 0, len);
    const std::size_t zero_at = zero_hit ? static_cast<std::size_t>(static_cast<const char*>(zero_hit) - buf) : len;

    std::size_t scan = 0;
    for (;;) {
      std::size_t at = find_separator(scan, len);
      if (at == len) break;
      ++rows_seen_;
      if (zero_at < at + s) return refuse_row("contains a zero byte");
      // Empty rows carry nothing to load; they are skipped, and cutting goes on.
      if (at > scan) add_record(buf + scan, at - scan);
      scan = at + s;
    }
    if (at_end) {
      // The last row of a file may lack its separator; it is loaded all the same.
      if (scan < len) {
        ++rows_seen_;
        if (zero_at < len) return refuse_row("contains a zero byte");
        add_record(buf + scan, len - scan);
        scan = len;
      }
    } else if (scan == 0) {
      // A whole block without a row end: the row cannot be carried over.
      ++rows_seen_;
      if (zero_at < len) return refuse_row("contains a zero byte");
      return refuse_row("is longer than " + std::to_string(read_block_size - s) + " bytes");
    }
    send_chunk();
    kept = len - scan;
    if (kept > 0) std::memmove(buf, buf + scan, kept);
    if (at_end) break;
  }
  return server_says_stop() && state_.error.load() ? Stop::server : Stop::none;
}

void write_item(std::FILE* log, const char* kind, const std::string& text) {
  if (log == nullptr) return;
  std::fputs(kind, log);
  std::fwrite(text.data(), 1, text.size(), log);
  std::fflush(log);
}

// The field separator as the LOAD statement carries it: as typed, except that
// a single character typed without quotes is taken as that character and
// quoted ('|', and '''' for the quote itself), so the server and the records
// agree on it.
std::string statement_field_separator(const std::string& ft) {
  if (ft.size() != 1) return ft;
  return ft == "'" ? "''''" : "'" + ft + "'";
}

// The byte that closes the last field of each record: the character after the
// opening quote of the statement's form. `ft` must not be empty.
char field_terminator(const std::string& ft) { return statement_field_separator(ft)[1]; }

}  // namespace

std::optional<std::string> decode_row_separator(std::string_view value) {
  std::string out;
  if (value.size() >= 2 && (value[0] == 'X' || value[0] == 'x') && value[1] == '\'') {
    for (std::size_t i = 2; i < value.size(); i += 2) {
      if (value[i] == '\'' || i + 1 >= value.size() || value[i + 1] == '\'') break;
      int high = hex_digit(value[i]);
      int low = hex_digit(value[i + 1]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
    }
  } else {
    out.assign(value);
  }
  std::size_t zero = out.find('\0');
  if (zero != std::string::npos) out.resize(zero);
  return out;
}

std::string build_load_statement(const LoadParams& p) {
  const std::string& table = *p.table;
  const std::string ft = statement_field_separator(*p.field_separator);
  std::string text;
  if (p.mode == static_cast<std::int32_t>(LoadMode::insert)) {
    text = "LOAD TABLE " + table + "         FROM STREAM";
  } else if (p.mode == static_cast<std::int32_t>(LoadMode::append)) {
    text = "LOAD APPEND TABLE " + table + "  FROM STREAM";
  } else {
    text = "LOAD REPLACE TABLE " + table + " FROM STREAM";
  }
  text += " RECORDS DELIMITED BY NEWLINE FIELDS TERMINATED BY " + ft + " ";
  if (p.reindex) text += "WITH REINDEX ";
  if (p.imp_mode != 0) text += "USE MODE " + std::to_string(p.imp_mode) + " ";
  text += " PARALLEL " + std::to_string(p.ins_para) + "," + std::to_string(p.parse_para) + " ";
  text += ";";
  return text;
}

void load_reply_thread(client::Connection& conn, LoadState& state) {
  try {
    for (;;) {
      client::LoadItem item = client::read_load_item(conn);
      if (item.kind == client::LoadItem::Kind::error) {
        write_item(state.error_log, "E\t", item.text);
        state.errors.push_back(std::move(item.text));
        state.error.store(true);
      } else if (item.kind == client::LoadItem::Kind::warning) {
        write_item(state.error_log, "W\t", item.text);
        state.bad_rows.fetch_add(1);
      } else {
        state.finished.store(true);
        break;
      }
    }
  } catch (const client::TransportError&) {
    // The reply stream broke; the main thread sees the thread end without "K".
  }
  state.running.store(false);
}

namespace {

// What a load sends, once its parameters have passed the checks.
struct LoadPlan {
  std::string separator;  // the row separator's bytes
  char terminator;        // the byte that closes each record's last field
  std::string statement;
};

// The checks made before any file is opened or anything is sent. Prints why
// a load cannot start.
std::optional<LoadPlan> plan_load(const client::Connection& conn, const LoadParams& params, platform::Out& out) {
  // One TLS session cannot be read on one thread while another writes to it.
  if (conn.transport == client::TransportMode::tls || conn.transport == client::TransportMode::ntls) {
    out.printf("Load over a TLS or NTLS connection is not supported\r\n\r\n");
    return std::nullopt;
  }
  std::optional<std::string> separator = decode_row_separator(*params.row_separator);
  if (!separator) {
    out.printf("Row separator error\r\n\r\n");
    return std::nullopt;
  }
  if (separator->empty()) {
    out.printf("Row separator is empty\r\n\r\n");
    return std::nullopt;
  }
  if (separator->size() > max_row_separator_length) {
    out.printf("Row separator longer than %zu bytes\r\n\r\n", max_row_separator_length);
    return std::nullopt;
  }
  // A zero byte would end every record with a character the user never wrote.
  if (params.field_separator->empty()) {
    out.printf("Field separator is empty\r\n\r\n");
    return std::nullopt;
  }
  const char terminator = field_terminator(*params.field_separator);
  if (!params.data_file) {
    out.printf("Loss data file path\r\n\r\n");
    return std::nullopt;
  }
  std::string statement = build_load_statement(params);
  if (statement.size() > max_statement_length) {
    out.printf("Load statement longer than %zu characters\r\n\r\n", max_statement_length);
    return std::nullopt;
  }
  return LoadPlan{std::move(*separator), terminator, std::move(statement)};
}

struct LoadFiles {
  platform::File data;
  platform::File log;
  platform::File error_log;
};

// Opens the data file, the log and the error log, in that order; prints which
// one failed.
std::optional<LoadFiles> open_load_files(const LoadParams& params, platform::Out& out) {
  LoadFiles files;
  const std::string& data_path = *params.data_file;
  if (!platform::is_directory(data_path)) files.data = platform::open_file(data_path, "rb");
  if (!files.data) {
    out.printf("Open data file %s failed\r\n\r\n", data_path.c_str());
    return std::nullopt;
  }
  const std::string log_path = params.log_path.value_or(default_log_path);
  files.log = platform::open_file(log_path, "w+");
  if (!files.log) {
    out.printf("Open log file %s failed\r\n\r\n", log_path.c_str());
    return std::nullopt;
  }
  const std::string error_log_path = params.error_log_path.value_or(default_error_log_path);
  files.error_log = platform::open_file(error_log_path, "w+");
  if (!files.error_log) {
    out.printf("Open error log file %s failed\r\n\r\n", error_log_path.c_str());
    return std::nullopt;
  }
  return files;
}

// After the end marker and the reply thread's end: the server's errors, the
// last progress line and the verdict.
bool report_load(client::Connection& conn, const LoadState& state, Streamer& streamer, Stop stop,
                 bool broke_before_end, platform::Out& out) {
  // Without the closing "K" the reply stream stopped somewhere inside an
  // item: nothing later on this connection could be read in step.
  if (!state.finished.load()) client::conn_invalidate(conn);

  for (const std::string& text : state.errors) out.printf(import_error_format, out.shown(text).c_str());
  streamer.print_progress();
  // The end marker went out but the server's answer did not come back: the
  // server may well have committed the load before the connection broke.
  // "failed" alone would be read as "nothing was loaded".
  if (!state.finished.load() && !state.error.load() && !broke_before_end) {
    out.printf("\r\nConnection lost before the server confirmed the load: the records sent may have been loaded.\r\n");
  }
  if (stop == Stop::data || stop == Stop::interrupted) return false;
  // A reply stream that broke before the server's closing word leaves the
  // outcome unknown: that is not a success. An "E" item is the server's
  // verdict on the load and ends it normally.
  return state.finished.load() || state.error.load();
}

// The exchange: the statement, the server's answer, the start word, then the
// records from this thread while a second one reads the replies.
bool run_load(client::Connection& conn, const LoadPlan& plan, const std::string& data_path, LoadFiles& files,
              platform::Out& out) {
  LoadState state;
  state.error_log = files.error_log.get();
  platform::Thread reply;
  // A transport failure must not leave the reply thread reading, or writing to
  // the error log, after the files are closed: it is stopped and joined first.
  auto stop_reply = [&] {
    if (!reply.joinable()) return;
    if (state.running.load() && conn.link) conn.link->interrupt();
    reply.join();
  };
  try {
    client::write_statement_request(conn, plan.statement);
    out.flush();

    if (platform::Status accepted = client::read_load_answer(conn); !accepted) {
      write_item(files.error_log.get(), "", accepted.reason());
      out.printf("%s\r\n\r\n", out.shown(accepted.reason()).c_str());
      return false;
    }
    client::write_load_start(conn);
    client::read_load_start_answer(conn);

    state.running.store(true);
    {
      platform::InterruptsBlocked blocked;  // Ctrl+C is the main thread's
      reply = platform::Thread([&conn, &state] { load_reply_thread(conn, state); });
    }

    Streamer streamer(conn, state, out, files.data.get(), data_path, plan.separator, plan.terminator);
    Stop stop = streamer.run();

    // A reply stream that already ended cannot be answering this end marker:
    // the server never got it, so it did not commit the load.
    const bool broke_before_end = !state.running.load();
    client::write_load_end(conn);
    reply.join();
    return report_load(conn, state, streamer, stop, broke_before_end, out);
  } catch (const client::TransportError&) {
    stop_reply();
    // Both threads are done with the connection; it is given up as a whole.
    client::conn_invalidate(conn);
    return false;
  }
}

}  // namespace

bool load_table(client::Connection& conn, const LoadParams& params, platform::Out& out) {
  std::optional<LoadPlan> plan = plan_load(conn, params, out);
  if (!plan) return false;
  std::optional<LoadFiles> files = open_load_files(params, out);
  if (!files) return false;
  out.printf("append_mode:%d\r\n", params.mode);
  return run_load(conn, *plan, *params.data_file, *files, out);
}

}  // namespace loader
