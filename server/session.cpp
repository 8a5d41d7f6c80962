#include "server/session.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "platform/ascii_words.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "server/login_text.h"
#include "server/request.h"
#include "server/stream_load.h"
#include "server/words.h"
#include "wire/codes.h"

namespace server {

namespace {
// SQLite calls the progress handler after this many virtual machine steps: a
// fraction of a millisecond of work.
constexpr int progress_steps = 1000;
// How often a running statement looks whether its client is still there.
constexpr std::int64_t peer_check_interval_ms = 100;
}  // namespace

Session::Session(ServerContext& context, platform::Socket socket, Admit admit)
    : context_(context),
      address_(platform::peer_ipv4(socket)),
      stream_(std::move(socket)),
      admit_(std::move(admit)),
      id_(context.next_session_id++),
      memory_(context.memory) {}

Session::~Session() = default;

void Session::run() {
  try {
    // One deadline for the whole login, however the bytes trickle in.
    login_deadline_ = platform::millis_now() + context_.options.login_timeout_ms;
    stream_.set_read_deadline(login_deadline_);
    std::optional<std::string> login = read_login_text();
    if (!login) {
      login_timed_out();
      return;
    }
    if (!log_in(*login)) return;
    stream_.set_read_deadline(-1);
    const int idle_ms = context_.options.max_idle_seconds * 1000;
    // A request that starts must also finish within the idle limit.
    stream_.set_read_timeout(idle_ms);
    for (;;) {
      if (!stream_.wait_for_request(idle_ms)) return;  // idle too long: drop the session
      if (!serve_request()) {
        stream_.flush();
        return;
      }
      stream_.flush();
      if (watching_) {
        watch();
        return;
      }
    }
  } catch (const StreamError&) {
    // The peer went away or broke the protocol; the socket closes with us.
    if (login_user_.empty()) login_timed_out();
  } catch (const std::exception& e) {
    // Out of memory (or another failure of the machine, not of the client):
    // this session ends, the others carry on.
    try {
      context_.logins.log("session " + std::to_string(id_) + " from " + client_address_text(address_) +
                          " ended: " + (dynamic_cast<const std::bad_alloc*>(&e) ? "out of memory" : e.what()));
    } catch (...) {
    }
  }
}

bool Session::login_timed_out() {
  if (platform::millis_now() < login_deadline_) return false;
  context_.logins.log("login from " + client_address_text(address_) + " not completed within " +
                      std::to_string(context_.options.login_timeout_ms / 1000) + " s; closed");
  return true;
}

std::optional<std::string> Session::read_login_text() {
  const char* greeting = stream_.peek(wire::greeting_size);
  std::string_view g(greeting, wire::greeting_size);
  if (g == wire::greeting_own_cipher || g == wire::greeting_tls || g == wire::greeting_ntls) {
    char skip[wire::greeting_size];
    stream_.read_available(skip, sizeof skip);
    if (g == wire::greeting_own_cipher && context_.secure.own_cipher) {
      return own_cipher_login(stream_, *context_.secure.own_cipher);
    }
    if (g == wire::greeting_tls && context_.secure.tls) return tls_login(stream_, *context_.secure.tls);
    if (g == wire::greeting_ntls && context_.secure.ntls) return ntls_login(stream_, *context_.secure.ntls);
    return std::nullopt;
  }
  // Plain: the text has no frame; it is whole once its version value is closed.
  std::string text;
  char chunk[512];
  while (!login_text_complete(text)) {
    if (text.size() > max_login_text) return std::nullopt;
    std::size_t n = stream_.read_available(chunk, sizeof chunk);
    text.append(chunk, n);
  }
  return text;
}

void Session::refuse_login(const std::string& why) {
  if (!why.empty()) context_.logins.log(why);
  stream_.put_byte(wire::reply::error);
  stream_.flush();
}

platform::Result<SqliteHandle> Session::open_database(std::string_view name) {
  platform::Result<SqliteHandle> db = context_.data.open(name);
  if (db) {
    guard_.protect(db->get(), context_.options);
    sqlite3_progress_handler(db->get(), progress_steps, &Session::on_progress, this);
  }
  return db;
}

void Session::start_statements(bool timed) {
  const std::int64_t now = platform::millis_now();
  const int limit = context_.options.statement_time_limit_seconds;
  statement_deadline_ = timed && limit > 0 ? now + std::int64_t{limit} * 1000 : -1;
  next_peer_check_ = now + peer_check_interval_ms;
  halt_ = Halt::none;
  running_ = true;
}

int Session::on_progress(void* self) { return static_cast<Session*>(self)->check_progress(); }

int Session::check_progress() {
  if (!running_) return 0;
  if (halt_ != Halt::none) return 1;
  halt_ = next_halt();
  if (halt_ == Halt::none) return 0;
  // SQLite may end the transaction itself as it stops: said in the error.
  halted_in_transaction_ = !sqlite3_get_autocommit(db_.get());
  return 1;
}

Session::Halt Session::next_halt() {
  if (stop_requested_.load(std::memory_order_relaxed)) return Halt::server_stop;
  const std::int64_t now = platform::millis_now();
  if (statement_deadline_ >= 0 && now >= statement_deadline_) return Halt::time_limit;
  if (now >= next_peer_check_) {
    // A poll without reading: the stream (and its cipher) stays in step.
    next_peer_check_ = now + peer_check_interval_ms;
    if (stream_.peer_closed()) return Halt::client_gone;
  }
  return Halt::none;
}

bool Session::roll_back_open_transaction() {
  sqlite3* db = db_.get();
  if (db == nullptr || sqlite3_get_autocommit(db)) return false;
  const bool was_running = running_;
  running_ = false;  // the rollback itself is never interrupted
  (void)exec_sql(db, "ROLLBACK");
  running_ = was_running;
  return true;
}

std::string Session::halted_text() {
  std::string text = "statement interrupted: ";
  switch (halt_) {
    case Halt::time_limit:
      text += "it ran longer than this server's statement time limit (" +
              std::to_string(context_.options.statement_time_limit_seconds) + " s)";
      break;
    case Halt::server_stop:
      text += "the server is stopping";
      break;
    case Halt::client_gone:
    case Halt::none:
      text += "the client closed its connection";
      break;
  }
  if (roll_back_open_transaction() || halted_in_transaction_) text += "; the transaction was rolled back";
  return text;
}

std::string Session::step_error() {
  if (halt_ != Halt::none) return halted_text();
  if (sqlite3_errcode(db_.get()) == SQLITE_NOMEM) return out_of_memory_text();
  return sqlite3_errmsg(db_.get());
}

std::string Session::out_of_memory_text() const {
  return "statement refused: it needs more memory than this server's memory budget (" +
         MemoryBudget::mib_text(context_.memory.total()) + ") has left";
}

void Session::leave_if_client_gone() {
  if (halt_ != Halt::client_gone) return;
  // Nobody waits for the reply: the session ends, its changes undone.
  roll_back_open_transaction();
  throw StreamError{};
}

void Session::sql_error() {
  if (halt_ == Halt::none) {
    if (sqlite3_errcode(db_.get()) == SQLITE_NOMEM && guard_.take_refusal().empty()) {
      error(out_of_memory_text());
      return;
    }
    error(guard_.error_text(db_.get()));
    return;
  }
  guard_.take_refusal();
  error(halted_text());
}

bool Session::log_in(const std::string& text) {
  std::optional<LoginFields> fields = parse_login_text(text);
  if (!fields) {
    refuse_login("login from " + client_address_text(address_) + " refused: the login text is not readable");
    return false;
  }
  // The password is not needed past the check; it is wiped on every way out.
  struct Wipe {
    std::string& s;
    ~Wipe() { std::fill(s.begin(), s.end(), '\0'); }
  } wipe{fields->password};
  const std::string who = "user '" + printable_name(fields->user) + "' from " + client_address_text(address_);
  switch (context_.logins.wait_turn(address_, fields->user)) {
    case LoginGuard::Turn::check:
      break;
    case LoginGuard::Turn::refused:
      refuse_login("");
      return false;
    case LoginGuard::Turn::stopping:
      return false;
  }
  std::optional<UserRecord> user;
  try {
    user = context_.users.check_password(fields->user, fields->password);
  } catch (...) {
    context_.logins.checked(address_, fields->user, true);
    throw;
  }
  context_.logins.checked(address_, fields->user, user.has_value());
  if (!user) {
    refuse_login("");
    return false;
  }
  if (admit_) {
    const std::string full = admit_(user->name, user->admin);
    if (!full.empty()) {
      refuse_login("login refused for " + who + ": " + full);
      return false;
    }
  }
  platform::Result<SqliteHandle> db = open_database(fields->database);
  if (!db) {
    refuse_login("login refused for " + who + ": " + printable_name(db.reason(), 200));
    return false;
  }
  db_ = db.take();
  database_ = upper_ascii(fields->database);
  login_user_ = user->name;
  session_user_ = user->name;
  admin_ = user->admin;
  auto_commit_ = fields->auto_commit;
  stream_.put_byte(wire::reply::end);
  stream_.flush();
  return true;
}

bool Session::serve_request() {
  Request request;
  std::string problem;
  // The request's values are counted against the memory budget until it is answered.
  struct GiveBack {
    SessionMemory& memory;
    Request& request;
    ~GiveBack() { memory.give_back(request.held_bytes); }
  } give_back{memory_, request};
  switch (read_request(stream_, context_.options, memory_, request, problem)) {
    case RequestRead::keep_going:
      return true;
    case RequestRead::malformed:
      error(problem);
      send_end(stream_);
      return false;
    case RequestRead::request:
      break;
  }
  const std::string& text = request.text;
  WordReader words(text);
  if (platform::iequals(words.next(), "LOAD")) {
    StreamLoadContext load{stream_, db_.get(), auto_commit_, context_.options, &memory_};
    start_statements(false);
    const bool go_on = run_stream_load(load, text);
    end_statements();
    leave_if_client_gone();
    return go_on;
  }
  last_ok_ = true;
  last_message_.clear();
  last_rows_ = 0;
  std::int64_t start = platform::millis_now();
  start_statements(true);
  execute_text(text, request.values, request.kinds);
  end_statements();
  leave_if_client_gone();
  if (context_.debug.anyone_watching()) {
    StatementReport report;
    report.session_id = id_;
    report.user = login_user_;
    report.statement = text;
    report.param_count = static_cast<int>(request.values.size());
    report.ok = last_ok_;
    report.message = last_message_;
    report.rows = last_rows_;
    report.elapsed_ms = platform::millis_now() - start;
    context_.debug.report(report);
  }
  return true;
}

void Session::watch() {
  struct Registration {
    DebugHub& hub;
    std::uint64_t handle;
    ~Registration() { hub.remove(handle); }
  };
  auto queue = std::make_shared<WatchQueue>();
  Registration registration{context_.debug, context_.debug.add(login_user_, id_, queue)};
  // The lines go out through this session's own stream, so through its
  // transport. The watcher sends nothing more; its close, the server's stop
  // (which shuts the socket down) or the idle limit ends this: a watcher holds
  // its place no longer than any session.
  stream_.set_read_timeout(-1);
  const std::int64_t idle_ms = static_cast<std::int64_t>(context_.options.max_idle_seconds) * 1000;
  std::int64_t last_heard = platform::millis_now();
  char discard[256];
  for (;;) {
    const std::string lines = queue->take(100);
    if (!lines.empty()) {
      stream_.put(lines.data(), lines.size());
      stream_.flush();
    }
    while (stream_.wait_for_request(0)) {
      stream_.read_available(discard, sizeof discard);
      last_heard = platform::millis_now();
    }
    if (platform::millis_now() - last_heard >= idle_ms) return;
  }
}

void Session::execute_text(std::string_view text, const std::vector<std::string>& values,
                           const std::vector<int>& kinds) {
  if (!run_special(text)) run_sql(text, values, kinds);
  send_end(stream_);
}

bool Session::begin_if_needed(std::string_view first_word) {
  if (auto_commit_ || !sqlite3_get_autocommit(db_.get())) return true;
  static constexpr std::string_view no_transaction[] = {"BEGIN", "COMMIT",  "END",    "ROLLBACK",
                                                        "VACUUM", "PRAGMA", "SAVEPOINT", "RELEASE"};
  for (std::string_view w : no_transaction)
    if (platform::iequals(first_word, w)) return true;
  // Without the transaction the statement would be committed at once, out of
  // reach of a later ROLLBACK: it fails instead.
  platform::Status begun = exec_sql(db_.get(), "BEGIN");
  if (!begun) error(begun.reason());
  return begun.ok();
}

void Session::run_sql(std::string_view text, const std::vector<std::string>& values, const std::vector<int>& kinds) {
  // SQLite parses in place only text whose given length ends with its
  // terminating zero; anything else it copies first, which for a request of
  // many statements meant copying the rest of the request once per statement.
  const std::string sql(text);
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  std::size_t param = 0;
  bool rows_sent = false;  // after a row stream only errors can still be told
  while (next < end) {
    WordReader first_word(std::string_view(next, static_cast<std::size_t>(end - next)));
    if (first_word.at_end()) break;
    std::string_view keyword = first_word.next();
    if (!begin_if_needed(keyword)) return;
    StmtHandle stmt;
    if (!prepare_next(next, end, stmt)) return;
    if (!stmt) break;  // only blanks and comments were left
    if (!bind_values(stmt.get(), values, kinds, param)) return;
    const bool go_on = sqlite3_column_count(stmt.get()) > 0 ? run_query(stmt.get(), rows_sent)
                                                             : run_change(stmt.get(), keyword, rows_sent);
    if (!go_on) return;
  }
}

bool Session::prepare_next(const char*& next, const char* end, StmtHandle& stmt) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc;
  {
    SqlGuard::ClientText client_text(guard_);
    rc = sqlite3_prepare_v2(db_.get(), next, static_cast<int>(end - next + 1), &raw, &tail);
  }
  stmt.reset(raw);
  if (rc != SQLITE_OK) {
    sql_error();
    return false;
  }
  next = tail;
  return true;
}

bool Session::bind_values(sqlite3_stmt* stmt, const std::vector<std::string>& values, const std::vector<int>& kinds,
                          std::size_t& param) {
  const int wanted = sqlite3_bind_parameter_count(stmt);
  for (int i = 1; i <= wanted; ++i, ++param) {
    if (param >= values.size()) {
      error("statement has more parameters than the request gave (" + std::to_string(values.size()) + ")");
      return false;
    }
    const std::string& v = values[param];
    if (kinds[param] == wire::tc_clob) {
      // A client sends an empty text as one zero byte.
      std::size_t n = (v.size() == 1 && v[0] == '\0') ? 0 : v.size();
      sqlite3_bind_text64(stmt, i, v.data(), n, SQLITE_STATIC, SQLITE_UTF8);
    } else {
      sqlite3_bind_blob64(stmt, i, v.data(), v.size(), SQLITE_STATIC);
    }
  }
  return true;
}

bool Session::run_query(sqlite3_stmt* stmt, bool& rows_sent) {
  int first = sqlite3_step(stmt);
  if (rows_sent) {
    while (first == SQLITE_ROW) first = sqlite3_step(stmt);
    if (first != SQLITE_DONE) {
      sql_error();
      return false;
    }
    return true;
  }
  if (first != SQLITE_ROW && first != SQLITE_DONE) {
    sql_error();
    return false;
  }
  RowEncoder encoder;
  encoder.describe(db_.get(), stmt, first == SQLITE_ROW);
  encoder.send_header(stream_);
  rows_sent = true;
  std::int64_t rows = 0;
  StreamEnd how = send_rows(stream_, stmt, encoder, first, INT64_MAX, rows, [this] { return step_error(); });
  last_rows_ += rows;
  if (how == StreamEnd::error) {
    last_ok_ = false;
    return false;
  }
  return true;
}

bool Session::run_change(sqlite3_stmt* stmt, std::string_view keyword, bool rows_sent) {
  sqlite3* db = db_.get();
  sqlite3_int64 changes_before = sqlite3_total_changes64(db);
  int rc = sqlite3_step(stmt);
  while (rc == SQLITE_ROW) rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE) {
    sql_error();
    return false;
  }
  sqlite3_int64 changed = sqlite3_total_changes64(db) - changes_before;
  last_rows_ += changed;
  if (!rows_sent) report_changes(stmt, keyword, changed);
  return true;
}

void Session::report_changes(sqlite3_stmt* stmt, std::string_view keyword, std::int64_t changed) {
  if (platform::iequals(keyword, "INSERT") || platform::iequals(keyword, "REPLACE")) {
    sqlite3_int64 last = sqlite3_last_insert_rowid(db_.get());
    // SQLite knows only the last row id of a statement: the other reports
    // carry none rather than a guess.
    for (sqlite3_int64 i = 0; i < changed; ++i) {
      if (i + 1 == changed) send_inserted(stream_, last);
      else send_text(stream_, wire::reply::inserted, "");
    }
  } else if (platform::iequals(keyword, "UPDATE")) {
    send_count(stream_, wire::reply::updated, static_cast<std::int32_t>(changed));
  } else if (platform::iequals(keyword, "DELETE")) {
    send_count(stream_, wire::reply::deleted, static_cast<std::int32_t>(changed));
  } else if (changed > 0 && !sqlite3_stmt_readonly(stmt)) {
    send_count(stream_, wire::reply::updated, static_cast<std::int32_t>(changed));
  }
}

}  // namespace server
