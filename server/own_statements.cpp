// server/own_statements.cpp - the statements vnlite answers itself
// instead of passing them to SQLite: SHOW, SET, USE, CREATE DATABASE and the
// cursor statements, and COMMIT or ROLLBACK with nothing pending.
#include <string>

#include "platform/ascii_words.h"
#include "server/replies.h"
#include "server/session.h"
#include "server/words.h"

namespace server {

namespace {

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
    std::string_view name = w.next();
    if (platform::iequals(name, "SESSION") && w.accept("AUTHORIZATION")) {
      set_session_authorization(w.rest());
      return true;
    }
    if (platform::iequals(name, "AUTO_COMMIT")) {
      set_auto_commit(w.rest());
      return true;
    }
    if (platform::iequals(name, "DEBUG_PIPE")) {
      std::string_view value = w.rest();
      if (platform::iequals(value, "OFF")) return true;
      if (!platform::iequals(value, "ON")) {
        error("DEBUG_PIPE must be ON or OFF");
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
    send_integer_row(stream_, WireColumn{"MAX_IDLE_TIME", {wire::tc_integer, 0}, 2}, context_.options.max_idle_seconds);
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
      if (platform::Status committed = exec_sql(db_.get(), "COMMIT"); !committed) {
        error(committed.reason());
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
  platform::Result<SqliteHandle> next = open_database(name);
  if (!next) {
    error(next.reason());
    return;
  }
  // Cursors belong to the old connection; an open transaction there is rolled
  // back when it closes.
  cursors_.clear();
  count_cursor_rows();
  db_ = next.take();
  database_ = upper_ascii(name);
}

void Session::create_database(std::string_view name) {
  if (platform::Status created = context_.data.create(trim_statement_end(name)); !created) error(created.reason());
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
  if (!blank_text(
          trim_statement_end(std::string_view(tail, static_cast<std::size_t>(query.data() + query.size() - tail))))) {
    error("a cursor is declared for one query");
    return;
  }
  // Declaring a name again replaces the old cursor: a client that stopped
  // before closing one can still declare it anew.
  const std::string key = upper_ascii(name);
  const auto most = static_cast<std::size_t>(context_.options.max_cursors_per_session);
  if (cursors_.count(key) == 0 && cursors_.size() >= most) {
    error("a session may have " + std::to_string(context_.options.max_cursors_per_session) +
          " cursors declared at once: close one first");
    return;
  }
  Cursor& c = cursors_[key];
  c = Cursor{};
  c.stmt = std::move(stmt);
  count_cursor_rows();
}

namespace {
// What SQLite holds of the row a statement stands on, in its large values.
std::int64_t row_bytes(sqlite3_stmt* stmt) {
  std::int64_t bytes = 0;
  const int n = sqlite3_column_count(stmt);
  for (int i = 0; i < n; ++i) {
    const int type = sqlite3_column_type(stmt, i);
    if (type == SQLITE_TEXT || type == SQLITE_BLOB) bytes += sqlite3_column_bytes(stmt, i);
  }
  return bytes;
}
}  // namespace

void Session::count_cursor_rows() {
  std::int64_t bytes = 0;
  for (const auto& [name, c] : cursors_) bytes += c.pending_row ? c.row_bytes : 0;
  memory_.set_cursor_rows(bytes);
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
  count_cursor_rows();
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
  StreamEnd how = send_rows(stream_, c.stmt.get(), c.encoder, first, want, rows, [this] { return step_error(); });
  last_rows_ = rows;
  last_ok_ = how != StreamEnd::error;
  c.pending_row = how == StreamEnd::limit;
  c.done = how != StreamEnd::limit;
  c.row_bytes = 0;
  count_cursor_rows();
  if (!c.pending_row) return;
  // The row kept for the next fetch stays in memory until then: it must fit
  // in what the session may hold.
  const std::int64_t kept = row_bytes(c.stmt.get());
  if (memory_.fits_share(kept)) {
    c.row_bytes = kept;
    count_cursor_rows();
    return;
  }
  sqlite3_reset(c.stmt.get());
  c.open = false;
  c.pending_row = false;
  c.done = true;
  error("cursor " + std::string(name) + " closed: its next row (" + MemoryBudget::mib_text(kept) +
        ") would stay in memory beyond this session's share of the server's memory budget (" +
        MemoryBudget::mib_text(memory_.budget().session_share()) + ")");
}

void Session::close_cursor(std::string_view name) {
  if (cursors_.erase(upper_ascii(name)) == 0) error("cursor " + std::string(name) + " is not declared");
  count_cursor_rows();
}

}  // namespace server
