// server/session.h - one client connection of vnlite, on its own thread.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "server/databases.h"
#include "server/debug_pipe.h"
#include "server/login_guard.h"
#include "server/memory_budget.h"
#include "server/options.h"
#include "server/replies.h"
#include "server/secure_modes.h"
#include "server/session_stream.h"
#include "server/sql_guard.h"
#include "server/users.h"

namespace server {

// What every session shares; outlives all of them (owned by the Server).
struct ServerContext {
  explicit ServerContext(const ServerOptions& o, LogSink log = standard_error_log())
      : options(o), data(o.data_dir), users(o.data_dir), logins(options, std::move(log)) {}
  ServerOptions options;
  DataDirectory data;
  UserStore users;
  SecureModes secure;
  DebugHub debug;
  MemoryBudget memory;
  std::atomic<std::uint64_t> next_session_id{1};
  LoginGuard logins;  // also the server's log
};

struct Cursor {
  StmtHandle stmt;
  RowEncoder encoder;
  bool open = false;
  bool described = false;
  bool pending_row = false;  // the statement stands on a row not yet sent
  bool done = false;
  std::int64_t row_bytes = 0;  // of the pending row, counted in the session's share
};

class Session {
 public:
  // Asked once the password has been checked, with the user's stored name:
  // an empty answer gives the session a place among the server's sessions;
  // otherwise the login is refused and the answer says why (for the log).
  // Empty function: always a place.
  using Admit = std::function<std::string(const std::string& user, bool admin)>;
  Session(ServerContext& context, platform::Socket socket, Admit admit = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Runs the whole session; returns when it ends. Never throws.
  void run();
  // Called from another thread to end the session at once (server stop): a
  // running statement is interrupted too.
  void interrupt() {
    stop_requested_.store(true);
    stream_.socket().shutdown_both();
  }
  std::uint64_t id() const { return id_; }

 private:
  std::optional<std::string> read_login_text();
  bool log_in(const std::string& text);
  // Logs a login that ran out of time; true when it did.
  bool login_timed_out();
  void refuse_login(const std::string& why);
  // A connection on a database of the data directory, guarded for this session.
  platform::Result<SqliteHandle> open_database(std::string_view name);
  void sql_error();
  // Why the running statement was interrupted, if it was.
  enum class Halt : unsigned char { none, client_gone, time_limit, server_stop };
  // Marks the start of a request's statements: from here SQLite's progress
  // handler interrupts them when the client goes, the server stops or (when
  // `timed`) the statement time limit passes.
  void start_statements(bool timed);
  void end_statements() { running_ = false; }
  static int on_progress(void* self);
  int check_progress();
  Halt next_halt();
  // The "E" text for an interrupted statement; rolls back the open
  // transaction first.
  std::string halted_text();
  // The text of a failed step inside a row stream.
  std::string step_error();
  // Ends the session (throws StreamError) when the running statement found its
  // client gone.
  void leave_if_client_gone();
  // Rolls back the transaction in progress; true when there was one.
  bool roll_back_open_transaction();
  // The text for a statement that ran out of the memory budget.
  std::string out_of_memory_text() const;
  // Counts the rows the cursors stand on against the session's share.
  void count_cursor_rows();
  bool serve_request();  // false: end the session
  void execute_text(std::string_view text, const std::vector<std::string>& values,
                    const std::vector<int>& kinds);
  bool run_special(std::string_view text);
  void run_sql(std::string_view text, const std::vector<std::string>& values, const std::vector<int>& kinds);
  // With auto-commit off, opens the transaction the statement runs in; false,
  // with the error sent, when it cannot be opened.
  bool begin_if_needed(std::string_view first_word);
  // The pieces of run_sql, one statement of the request at a time. Each
  // returns false, with the error sent, when the request ends there.
  // Prepares the statement at `next` and moves `next` past it; a null `stmt`
  // when only blanks and comments were left.
  bool prepare_next(const char*& next, const char* end, StmtHandle& stmt);
  // Binds the request's values from `param` on to the statement's placeholders.
  bool bind_values(sqlite3_stmt* stmt, const std::vector<std::string>& values, const std::vector<int>& kinds,
                   std::size_t& param);
  // A statement with result columns: its rows are the reply's row stream. A
  // reply has one: once it was sent (`rows_sent`), later queries only run.
  bool run_query(sqlite3_stmt* stmt, bool& rows_sent);
  // Any other statement, with its count reported unless rows were sent.
  bool run_change(sqlite3_stmt* stmt, std::string_view keyword, bool rows_sent);
  void report_changes(sqlite3_stmt* stmt, std::string_view keyword, std::int64_t changed);

  void show(std::string_view name);
  void set_session_authorization(std::string_view rest);
  void set_auto_commit(std::string_view rest);
  void use_database(std::string_view name);
  void create_database(std::string_view name);
  void declare_cursor(std::string_view name, std::string_view query);
  void open_cursor(std::string_view name);
  void fetch_cursor(std::string_view count, std::string_view name);
  void close_cursor(std::string_view name);
  void error(std::string_view text) {
    send_text(stream_, wire::reply::error, text);
    last_ok_ = false;
    last_message_ = text;
  }
  // Serves the debug pipe until the watcher goes; the session then ends.
  void watch();

  ServerContext& context_;
  std::optional<std::uint32_t> address_;  // of the client
  SessionStream stream_;
  Admit admit_;
  std::uint64_t id_;
  std::int64_t login_deadline_ = 0;
  std::string database_;
  std::string login_user_;
  std::string session_user_;
  bool admin_ = false;
  bool auto_commit_ = true;
  SqlGuard guard_;  // the authorizer of db_ points to it: declared first, destroyed last
  SqliteHandle db_;
  SessionMemory memory_;
  std::map<std::string, Cursor> cursors_;  // by upper-case name
  bool watching_ = false;   // "Set debug_pipe on" was answered
  // Outcome of the statement in progress, for the debug pipe.
  bool last_ok_ = true;
  std::string last_message_;
  std::int64_t last_rows_ = 0;
  // The running statement's watch (session thread only, but stop_requested_).
  std::atomic<bool> stop_requested_{false};
  bool running_ = false;
  Halt halt_ = Halt::none;
  bool halted_in_transaction_ = false;
  std::int64_t statement_deadline_ = -1;
  std::int64_t next_peer_check_ = 0;
};

}  // namespace server
