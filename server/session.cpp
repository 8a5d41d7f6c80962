#include "server/session.h"

#include <algorithm>
#include <cstring>

#include "platform/ascii_words.h"
#include "platform/byte_order.h"
#include "platform/clock.h"
#include "server/login_text.h"
#include "server/stream_load.h"
#include "server/words.h"

namespace server {

namespace {

constexpr int max_params = 100;

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The quoted text at the start of s ('...', '' for a quote), or nullopt.
std::optional<std::string> quoted(std::string_view s, std::string_view& after) {
  if (s.empty() || s[0] != '\'') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    if (s[i] == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      after = s.substr(i + 1);
      return out;
    }
    out += s[i];
  }
  return std::nullopt;
}

bool blank_text(std::string_view s) {
  WordReader r(s);
  return r.at_end();
}

}  // namespace

Session::Session(ServerContext& context, platform::Socket socket, Admit admit)
    : context_(context),
      address_(platform::peer_ipv4(socket)),
      stream_(std::move(socket)),
      admit_(std::move(admit)),
      id_(context.next_session_id++) {}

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
  }
}

bool Session::login_timed_out() {
  if (platform::millis_now() < login_deadline_) return false;
  context_.logins.log("login from " + client_address_text(address_) + " not completed within " +
                      std::to_string(context_.options.login_timeout_ms / 1000) + " s; closed");
  return true;
}

std::optional<std::string> Session::read_login_text() {
  const char* greeting = stream_.peek(5);
  std::string_view g(greeting, 5);
  if (g == "~ssl~" || g == "~tls~" || g == "gmssl") {
    char skip[5];
    stream_.read_available(skip, 5);
    if (g == "~ssl~" && context_.secure.own_cipher) return own_cipher_login(stream_, *context_.secure.own_cipher);
    if (g == "~tls~" && context_.secure.tls) return tls_login(stream_, *context_.secure.tls);
    if (g == "gmssl" && context_.secure.ntls) return ntls_login(stream_, *context_.secure.ntls);
    return std::nullopt;
  }
  // Plain: the text has no frame; it is whole once its version value is closed.
  plain_ = true;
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
  stream_.put_byte('E');
  stream_.flush();
}

SqliteHandle Session::open_database(std::string_view name, std::string& error) {
  SqliteHandle db = context_.data.open(name, error);
  if (db) guard_.protect(db.get(), context_.options);
  return db;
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
  std::optional<UserRecord> user = context_.users.check_password(fields->user, fields->password);
  if (!user) {
    context_.logins.failed(address_, fields->user);
    refuse_login("");
    return false;
  }
  if (admit_ && !admit_()) {
    refuse_login("login refused for " + who + ": the server is full (" +
                 std::to_string(context_.options.max_sessions) + " sessions)");
    return false;
  }
  std::string error;
  db_ = open_database(fields->database, error);
  if (!db_) {
    refuse_login("login refused for " + who + ": " + printable_name(error, 200));
    return false;
  }
  database_ = upper_ascii(fields->database);
  login_user_ = user->name;
  session_user_ = user->name;
  admin_ = user->admin;
  auto_commit_ = fields->auto_commit;
  stream_.put_byte('K');
  stream_.flush();
  return true;
}

bool Session::serve_request() {
  const ServerOptions& limits = context_.options;
  std::uint8_t marker = stream_.read_byte();
  if (marker == '.') return true;  // a client's keep-going byte between nested rows
  if (marker != '?') {
    error("malformed request: unknown request byte");
    send_end(stream_);
    return false;
  }
  std::int32_t length = stream_.read_int32();
  if (length < 0 || static_cast<std::size_t>(length) > limits.max_statement_bytes) {
    error("statement of " + std::to_string(length) + " bytes is over the limit of " +
          std::to_string(limits.max_statement_bytes) + " bytes");
    send_end(stream_);
    return false;
  }
  std::string text;
  stream_.read_growing(text, static_cast<std::size_t>(length));
  if (stream_.read_byte() != 0) {
    error("malformed request: the statement is not followed by a zero byte");
    send_end(stream_);
    return false;
  }
  std::int32_t count = stream_.read_int32();
  if (count < 0 || count > max_params) {
    error("malformed request: " + std::to_string(count) + " parameters (at most 100)");
    send_end(stream_);
    return false;
  }
  std::vector<std::string> values(static_cast<std::size_t>(count));
  std::vector<int> kinds(static_cast<std::size_t>(count));
  std::size_t total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    stream_.read_int16();
    stream_.read_int16();
    kinds[static_cast<std::size_t>(i)] = stream_.read_int16();
    std::int32_t n = stream_.read_int32();
    total += n < 0 ? 0 : static_cast<std::size_t>(n);
    if (n < 0 || static_cast<std::size_t>(n) > limits.max_value_bytes || total > limits.max_request_bytes) {
      error("parameter " + std::to_string(i + 1) + " of " + std::to_string(n) + " bytes is over the limit of " +
            std::to_string(limits.max_value_bytes) + " bytes");
      send_end(stream_);
      return false;
    }
    stream_.read_growing(values[static_cast<std::size_t>(i)], static_cast<std::size_t>(n));
  }
  WordReader words(text);
  if (platform::iequals(words.next(), "LOAD")) {
    StreamLoadContext load{stream_, db_.get(), auto_commit_, context_.options};
    return run_stream_load(load, text);
  }
  last_ok_ = true;
  last_message_.clear();
  last_rows_ = 0;
  std::int64_t start = platform::millis_now();
  execute_text(text, values, kinds);
  if (context_.debug.anyone_watching()) {
    StatementReport report;
    report.session_id = id_;
    report.user = login_user_;
    report.statement = text;
    report.param_count = count;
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
  } registration{context_.debug, context_.debug.add(login_user_, id_, stream_.socket().fd())};
  // The watcher sends nothing more; its close (or the server's stop) ends this.
  stream_.set_read_timeout(-1);
  char discard[256];
  for (;;) stream_.read_available(discard, sizeof discard);
}

void Session::execute_text(std::string_view text, const std::vector<std::string>& values,
                           const std::vector<int>& kinds) {
  if (!run_special(text)) run_sql(text, values, kinds);
  send_end(stream_);
}

// Statements this server answers itself rather than passing to SQLite.
bool Session::run_special(std::string_view text) {
  std::string_view t = trim_statement_end(text);
  WordReader w(t);
  std::string_view first = w.next();
  if (platform::iequals(first, "SHOW")) {
    show(w.rest());
    return true;
  }
  if (platform::iequals(first, "SET")) {
    if (w.accept("SESSION") && w.accept("AUTHORIZATION")) {
      set_session_authorization(w.rest());
      return true;
    }
    WordReader again(t);
    again.next();
    std::string_view name = again.next();
    if (platform::iequals(name, "AUTO_COMMIT")) {
      set_auto_commit(again.rest());
      return true;
    }
    if (platform::iequals(name, "DEBUG_PIPE")) {
      std::string_view value = again.rest();
      if (platform::iequals(value, "OFF")) return true;
      if (!platform::iequals(value, "ON")) {
        error("DEBUG_PIPE must be ON or OFF");
      } else if (!plain_) {
        error("the debug pipe is only given on a plain connection");
      } else {
        watching_ = true;
      }
      return true;
    }
    error("unknown setting " + std::string(name));
    return true;
  }
  if (platform::iequals(first, "USE")) {
    use_database(w.rest());
    return true;
  }
  if (platform::iequals(first, "CREATE") && w.accept("DATABASE")) {
    create_database(w.rest());
    return true;
  }
  if (platform::iequals(first, "DECLARE")) {
    std::string_view name = w.next();
    if (!w.accept("CURSOR") || !w.accept("FOR")) {
      error("syntax: declare NAME cursor for QUERY");
      return true;
    }
    declare_cursor(name, w.rest());
    return true;
  }
  if (platform::iequals(first, "OPEN")) {
    open_cursor(w.rest());
    return true;
  }
  if (platform::iequals(first, "FETCH")) {
    std::string_view count = w.next();
    if (!w.accept("FROM")) {
      error("syntax: fetch N from NAME");
      return true;
    }
    fetch_cursor(count, w.rest());
    return true;
  }
  if (platform::iequals(first, "CLOSE")) {
    close_cursor(w.rest());
    return true;
  }
  if ((platform::iequals(first, "COMMIT") || platform::iequals(first, "ROLLBACK") || platform::iequals(first, "END")) &&
      sqlite3_get_autocommit(db_.get())) {
    // Nothing is pending: as a server with implicit transactions, this is not an error.
    return true;
  }
  return false;
}

void Session::show(std::string_view name) {
  if (platform::iequals(name, "max_idle_time")) {
    stream_.put_byte('A');
    stream_.put_int32(1);
    std::string_view column = "MAX_IDLE_TIME";
    stream_.put_int32(static_cast<std::int32_t>(column.size()));
    stream_.put(column.data(), column.size());
    stream_.put_int32(wt_integer);
    stream_.put_int32(0);
    stream_.put_int32(2);
    stream_.put_byte('R');
    stream_.put_int32(4);
    unsigned char b[4];
    platform::store_be32(b, static_cast<std::uint32_t>(context_.options.max_idle_seconds));
    stream_.put(b, 4);
    return;
  }
  error("unknown parameter " + std::string(name));
}

void Session::set_session_authorization(std::string_view rest) {
  std::string_view after;
  std::optional<std::string> name = quoted(rest, after);
  if (!name || !blank_text(after)) {
    error("syntax: Set session authorization 'USER'");
    return;
  }
  if (!admin_) {
    error("permission denied: only an administrator may change the session user");
    return;
  }
  std::optional<UserRecord> user = context_.users.find(*name);
  if (!user) {
    error("user " + *name + " does not exist");
    return;
  }
  session_user_ = user->name;
}

void Session::set_auto_commit(std::string_view rest) {
  if (platform::iequals(rest, "ON")) {
    // Switching on ends the open transaction the way a commit would.
    if (!sqlite3_get_autocommit(db_.get())) {
      char* message = nullptr;
      if (sqlite3_exec(db_.get(), "COMMIT", nullptr, nullptr, &message) != SQLITE_OK) {
        error(message ? message : sqlite3_errmsg(db_.get()));
        sqlite3_free(message);
        return;
      }
    }
    auto_commit_ = true;
  } else if (platform::iequals(rest, "OFF")) {
    auto_commit_ = false;
  } else {
    error("AUTO_COMMIT must be ON or OFF");
  }
}

void Session::use_database(std::string_view name) {
  name = trim_statement_end(name);
  if (!valid_database_name(name) || !context_.data.exists(name)) {
    error("database " + std::string(name) + " does not exist");
    return;
  }
  std::string reason;
  SqliteHandle next = open_database(name, reason);
  if (!next) {
    error(reason);
    return;
  }
  // Cursors belong to the old connection; an open transaction there is rolled
  // back when it closes.
  cursors_.clear();
  db_ = std::move(next);
  database_ = upper_ascii(name);
}

void Session::create_database(std::string_view name) {
  std::string reason;
  if (!context_.data.create(trim_statement_end(name), reason)) error(reason);
}

void Session::begin_if_needed(std::string_view first_word) {
  if (auto_commit_ || !sqlite3_get_autocommit(db_.get())) return;
  static constexpr std::string_view no_transaction[] = {"BEGIN", "COMMIT",  "END",    "ROLLBACK",
                                                        "VACUUM", "PRAGMA", "SAVEPOINT", "RELEASE"};
  for (std::string_view w : no_transaction)
    if (platform::iequals(first_word, w)) return;
  sqlite3_exec(db_.get(), "BEGIN", nullptr, nullptr, nullptr);
}

void Session::run_sql(std::string_view text, const std::vector<std::string>& values, const std::vector<int>& kinds) {
  sqlite3* db = db_.get();
  // SQLite parses in place only text whose given length ends with its
  // terminating zero; anything else it copies first, which for a request of
  // many statements meant copying the rest of the request once per statement.
  const std::string sql(text);
  const char* next = sql.c_str();
  const char* end = next + sql.size();
  std::size_t param = 0;
  bool rows_sent = false;  // after a row stream only errors can still be told
  while (next < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    WordReader first_word(std::string_view(next, static_cast<std::size_t>(end - next)));
    if (first_word.at_end()) break;
    std::string_view keyword = first_word.next();
    begin_if_needed(keyword);
    int rc;
    {
      SqlGuard::ClientText client_text(guard_);
      rc = sqlite3_prepare_v2(db, next, static_cast<int>(end - next + 1), &raw, &tail);
    }
    StmtHandle stmt(raw);
    if (rc != SQLITE_OK) {
      sql_error();
      return;
    }
    next = tail;
    if (!stmt) break;  // only blanks and comments were left
    int wanted = sqlite3_bind_parameter_count(stmt.get());
    for (int i = 1; i <= wanted; ++i, ++param) {
      if (param >= values.size()) {
        error("statement has more parameters than the request gave (" + std::to_string(values.size()) + ")");
        return;
      }
      const std::string& v = values[param];
      if (kinds[param] == wt_clob) {
        // A client sends an empty text as one zero byte.
        std::size_t n = (v.size() == 1 && v[0] == '\0') ? 0 : v.size();
        sqlite3_bind_text64(stmt.get(), i, v.data(), n, SQLITE_STATIC, SQLITE_UTF8);
      } else {
        sqlite3_bind_blob64(stmt.get(), i, v.data(), v.size(), SQLITE_STATIC);
      }
    }
    if (sqlite3_column_count(stmt.get()) > 0) {
      int first = sqlite3_step(stmt.get());
      if (rows_sent) {
        while (first == SQLITE_ROW) first = sqlite3_step(stmt.get());
        if (first != SQLITE_DONE) {
          sql_error();
          return;
        }
        continue;
      }
      if (first != SQLITE_ROW && first != SQLITE_DONE) {
        sql_error();
        return;
      }
      RowEncoder encoder;
      encoder.describe(db, stmt.get(), first == SQLITE_ROW);
      encoder.send_header(stream_);
      rows_sent = true;
      std::int64_t rows = 0;
      StreamEnd how = send_rows(stream_, db, stmt.get(), encoder, first, INT64_MAX, rows);
      last_rows_ += rows;
      if (how == StreamEnd::error) {
        last_ok_ = false;
        return;
      }
      continue;
    }
    sqlite3_int64 changes_before = sqlite3_total_changes64(db);
    rc = sqlite3_step(stmt.get());
    while (rc == SQLITE_ROW) rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) {
      sql_error();
      return;
    }
    sqlite3_int64 changed = sqlite3_total_changes64(db) - changes_before;
    last_rows_ += changed;
    if (rows_sent) continue;
    if (platform::iequals(keyword, "INSERT") || platform::iequals(keyword, "REPLACE")) {
      sqlite3_int64 last = sqlite3_last_insert_rowid(db);
      // SQLite knows only the last row id of a statement: the other reports
      // carry none rather than a guess.
      for (sqlite3_int64 i = 0; i < changed; ++i) {
        if (i + 1 == changed) send_inserted(stream_, last);
        else send_text(stream_, 'I', "");
      }
    } else if (platform::iequals(keyword, "UPDATE")) {
      send_count(stream_, 'U', static_cast<std::int32_t>(changed));
    } else if (platform::iequals(keyword, "DELETE")) {
      send_count(stream_, 'D', static_cast<std::int32_t>(changed));
    } else if (changed > 0 && !sqlite3_stmt_readonly(stmt.get())) {
      send_count(stream_, 'U', static_cast<std::int32_t>(changed));
    }
  }
}

void Session::declare_cursor(std::string_view name, std::string_view query) {
  if (name.empty()) {
    error("syntax: declare NAME cursor for QUERY");
    return;
  }
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc;
  {
    SqlGuard::ClientText client_text(guard_);
    rc = sqlite3_prepare_v2(db_.get(), query.data(), static_cast<int>(query.size()), &raw, &tail);
  }
  StmtHandle stmt(raw);
  if (rc != SQLITE_OK) {
    sql_error();
    return;
  }
  if (!stmt || sqlite3_column_count(stmt.get()) == 0) {
    error("a cursor needs a query");
    return;
  }
  if (!blank_text(trim_statement_end(std::string_view(tail, static_cast<std::size_t>(query.data() + query.size() - tail))))) {
    error("a cursor is declared for one query");
    return;
  }
  // Declaring a name again replaces the old cursor: a client that stopped
  // before closing one can still declare it anew.
  Cursor& c = cursors_[upper_ascii(name)];
  c = Cursor{};
  c.stmt = std::move(stmt);
}

void Session::open_cursor(std::string_view name) {
  auto it = cursors_.find(upper_ascii(name));
  if (it == cursors_.end()) {
    error("cursor " + std::string(name) + " is not declared");
    return;
  }
  Cursor& c = it->second;
  sqlite3_reset(c.stmt.get());
  c.open = true;
  c.pending_row = false;
  c.done = false;
}

void Session::fetch_cursor(std::string_view count, std::string_view name) {
  auto it = cursors_.find(upper_ascii(name));
  if (it == cursors_.end()) {
    error("cursor " + std::string(name) + " is not declared");
    return;
  }
  Cursor& c = it->second;
  if (!c.open) {
    error("cursor " + std::string(name) + " is not open");
    return;
  }
  if (!all_digits(count) || std::stoll(std::string(count)) < 1 ||
      std::stoll(std::string(count)) > context_.options.max_fetch_rows) {
    error("fetch wants a row count from 1 to " + std::to_string(context_.options.max_fetch_rows));
    return;
  }
  std::int64_t want = std::stoll(std::string(count));
  int first = SQLITE_DONE;
  if (c.pending_row) {
    first = SQLITE_ROW;
  } else if (!c.done) {
    first = sqlite3_step(c.stmt.get());
    if (first != SQLITE_ROW && first != SQLITE_DONE) {
      c.done = true;
      sql_error();
      return;
    }
  }
  if (!c.described) {
    c.encoder.describe(db_.get(), c.stmt.get(), first == SQLITE_ROW);
    c.described = true;
  }
  c.encoder.send_header(stream_);
  std::int64_t rows = 0;
  StreamEnd how = send_rows(stream_, db_.get(), c.stmt.get(), c.encoder, first, want, rows);
  last_rows_ = rows;
  last_ok_ = how != StreamEnd::error;
  c.pending_row = how == StreamEnd::limit;
  c.done = how != StreamEnd::limit;
}

void Session::close_cursor(std::string_view name) {
  if (cursors_.erase(upper_ascii(name)) == 0) error("cursor " + std::string(name) + " is not declared");
}

}  // namespace server
