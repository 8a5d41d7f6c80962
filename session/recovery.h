// session/recovery.h - what the session keeps so that a lost connection costs
// as little as possible: the last statement, the uncommitted changes to replay,
// the statement whose reply was lost, the session user to set again, and the
// idle clock.
//
// Only session/ changes it: the tracked execution and the recovery in
// execution.cpp, and the redirected statements. The console changes it
// through the functions below and those of session/execution.h, never field
// by field. (Tests set fields directly to build the state they need.)
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace client {
struct Connection;
}

namespace session {

// The statement whose reply was lost, kept until a reconnect works: it
// decides whether the uncommitted changes are replayed and whether the
// statement may be sent again.
struct LostStatement {
  std::string text;
  // Every byte of its request reached the kernel, so the server may have
  // run it. False when a write failed first or nothing was written.
  bool sent_whole = true;
};

// A USE whose reply was lost: its text and database. When recovery sends
// that text again and it succeeds, the database becomes the login's, as if
// the first reply had come.
struct LostUse {
  std::string text;
  std::string database;
};

struct Recovery {
  // The statement sent again after a lost reply (when it may be).
  std::optional<std::string> last_statement;
  std::vector<std::string> replay_list;  // uncommitted changes while AUTO_COMMIT is off
  // Uncommitted changes that cannot be replayed (stream loads, script pieces,
  // statements with file parameters): a lost connection takes them with it,
  // and the next reconnect says so.
  std::vector<std::string> unreplayable_changes;
  // A reply was lost and the recovery is to send the lost statement again.
  bool rerun_pending = false;
  std::optional<LostStatement> lost_statement;
  // The "$" command's statement once the server accepted it. A reconnect logs
  // in as the login user, so it is sent again before the replay: the replayed
  // changes and later statements keep running as the chosen session user.
  std::optional<std::string> session_user_statement;
  // The statement whose reply was lost: its timing and first word, shown with
  // its outcome once recover_connection has sent it again.
  std::int64_t lost_start_ms = 0;
  std::int64_t lost_end_ms = 0;
  std::string lost_first_word;
  std::optional<LostUse> lost_use;
  std::int32_t max_idle_time = 0;  // seconds; read after each login of the dialogue
  double last_activity = 0;        // calendar seconds of the last execution or login
  // The connection that Ctrl+C closed while waiting for a reply: the user
  // knows why it is gone, so its reconnect is not blamed on the server.
  const client::Connection* cancelled_conn = nullptr;

  // LOGIN: the old session's transaction and session user ended with it, and
  // nothing of them may be replayed into the new one, nor a lost statement
  // sent there.
  void forget_session() {
    replay_list.clear();
    unreplayable_changes.clear();
    session_user_statement.reset();
    rerun_pending = false;
    lost_statement.reset();
    lost_use.reset();
  }
  // The server accepted the "$" command's `statement`: every reconnect sets it again.
  void note_session_user(std::string statement) { session_user_statement = std::move(statement); }
  // The USE `text` for `database` got no reply: the recovery that sends it
  // again makes `database` the login's when it succeeds there.
  void note_lost_use(std::string text, std::string database) {
    lost_use = LostUse{std::move(text), std::move(database)};
  }
};

}  // namespace session
