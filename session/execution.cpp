#include "session/execution.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "client/byte_layer.h"
#include "client/connection.h"
#include "client/execute.h"
#include "client/type_codes.h"
#include "platform/interrupt.h"
#include "present/outcome.h"
#include "session/redirections.h"

namespace session {

namespace {

bool accepted(const client::ResultSet& result) {
  return result.ok || result.message_kind == client::MessageKind::warning;
}

// Sets the session user chosen with "$" again, then replays the uncommitted
// changes on a fresh connection. Their replies are not shown; the first one
// that gets no reply ends the replay.
void replay_changes(ConsoleState& state) {
  for (const std::string& text : state.recovery.unreplayable_changes) {
    state.out.printf("Warning: uncommitted work lost with the connection is not replayed: %s\r\n", text.c_str());
    state.failed = true;
  }
  state.recovery.unreplayable_changes.clear();
  if (state.recovery.session_user_statement && state.conn) {
    std::unique_ptr<client::ResultSet> reply =
        client::execute(*state.conn, *state.recovery.session_user_statement, state.notices);
    const bool accepted = reply && reply->ok;
    if (reply) reply.reset();
    if (!state.conn) return;
    if (!accepted) {
      state.out.printf("Warning: the session user could not be set again after the reconnect; "
                       "statements run as the login user.\r\n");
      state.recovery.session_user_statement.reset();
      state.failed = true;
    }
  }
  for (const std::string& text : state.recovery.replay_list) {
    if (!state.conn) return;
    std::unique_ptr<client::ResultSet> reply = client::execute(*state.conn, text, state.notices);
    if (!reply) return;
    reply.reset();
  }
}

// The server ended the session (its idle limit, a restart): the reconnect
// that follows says why it happens, as after a lost reply.
// A connection closed by a Ctrl+C of the user's needs no such word.
void say_closed_by_server(ConsoleState& state) {
  if (state.conn && state.conn.get() == state.recovery.cancelled_conn) return;
  state.out.printf("Net disconnect,reconnect.\r\n\r\n");
}

// Logs in again in place of the current connection (printing the reconnect's
// line) and replays the uncommitted changes; false when that login failed.
bool replace_connection(ConsoleState& state) {
  if (!client::reconnect(state.conn, state.login, state.notices, state.settings.auto_commit)) return false;
  state.recovery.last_activity = static_cast<double>(state.seconds());
  replay_changes(state);
  return true;
}

// The uncommitted changes died with the session and will not be replayed: the
// next reconnect that works says so, or a later COMMIT would look as if it
// kept them.
void give_up_replay(ConsoleState& state) {
  for (std::string& text : state.recovery.replay_list) state.recovery.unreplayable_changes.push_back(std::move(text));
  state.recovery.replay_list.clear();
}

void forget_changes(ConsoleState& state) {
  state.recovery.replay_list.clear();
  state.recovery.unreplayable_changes.clear();
}

// Keeps the replay list in step with a statement that got a reply.
void keep_changes(ConsoleState& state, std::string_view text, const client::ResultSet& result) {
  if (ends_transaction(text) || state.settings.auto_commit) {
    forget_changes(state);
    return;
  }
  switch (rollback_kind(text)) {
    case RollbackKind::whole:
      // Rolled-back changes must never come back with a replay. A refused
      // ROLLBACK leaves the console unsure what the transaction still holds.
      if (accepted(result)) {
        forget_changes(state);
      } else {
        give_up_replay(state);
      }
      return;
    case RollbackKind::partial:
      // Which changes a savepoint kept is the server's to know.
      give_up_replay(state);
      return;
    case RollbackKind::none:
      break;
  }
  if (is_data_change(text) && accepted(result)) state.recovery.replay_list.emplace_back(text);
}

// What becomes of a statement whose reply was lost, once the console has a
// new connection.
enum class Fate {
  send_again,    // the server cannot have run it, or running it twice changes nothing
  rolled_back,   // a ROLLBACK: the server drops the uncommitted work with the connection anyway
  in_doubt,      // it may have run; the changes before it went with the old session
  in_doubt_end,  // it may have run and ended the transaction: the changes before it are committed or gone
};

Fate fate_of(const ConsoleState& state, const LostStatement& lost) {
  const RollbackKind rollback = rollback_kind(lost.text);
  if (rollback == RollbackKind::whole) return Fate::rolled_back;
  if (!lost.sent_whole || is_repeatable(lost.text)) return Fate::send_again;
  if (rollback == RollbackKind::partial) return Fate::in_doubt;
  // With AUTO_COMMIT on (a SET that switched it on lost its reply) the replay
  // would commit the changes; they may have been committed already.
  if (ends_transaction(lost.text) || state.settings.auto_commit) return Fate::in_doubt_end;
  return Fate::in_doubt;
}

// Puts the uncommitted changes in the state the lost statement left them in,
// before the replay. True when a transaction end in doubt took changes with it.
bool settle_changes(ConsoleState& state, Fate fate, std::string_view text) {
  switch (fate) {
    case Fate::rolled_back:
      forget_changes(state);
      return false;
    case Fate::in_doubt_end: {
      const bool had_changes = !state.recovery.replay_list.empty() || !state.recovery.unreplayable_changes.empty();
      forget_changes(state);
      return had_changes;
    }
    case Fate::in_doubt:
      if (rollback_kind(text) == RollbackKind::partial) give_up_replay(state);
      return false;
    case Fate::send_again:
      return false;
  }
  return false;
}

void say_in_doubt(platform::Out& out, bool took_changes) {
  if (took_changes) {
    out.printf("Warning: the reply was lost; the statement may or may not have been carried out and was not sent "
               "again, so the uncommitted changes before it are either committed or gone and were not "
               "replayed.\r\n");
  } else {
    out.printf("Warning: the reply was lost; the statement may or may not have been carried out and was not sent "
               "again.\r\n");
  }
}

// Ctrl+C cut the connection while the console waited for `text` (at a
// terminal): one line says what became of the statement. Nothing is sent
// again; the uncommitted changes are settled as for a lost reply, and the
// next statement logs in again (the connection is left closed) and replays
// them.
void report_cancel(ConsoleState& state, std::string_view text, bool reads_only = false) {
  platform::Out& out = state.out;
  state.failed = true;
  state.recovery.rerun_pending = false;
  state.recovery.lost_statement.reset();
  state.recovery.lost_use.reset();
  if (!state.conn) {
    out.printf("\r\nCancelled: the login was given up, the statement was not sent and there is no "
               "connection.\r\n");
    return;
  }
  const LostStatement lost{std::string(text), client::conn_request_sent_whole(*state.conn)};
  client::conn_invalidate(*state.conn);
  state.recovery.cancelled_conn = state.conn.get();
  const Fate fate = reads_only ? Fate::send_again : fate_of(state, lost);
  const bool took_changes = settle_changes(state, fate, lost.text);
  switch (fate) {
    case Fate::send_again:
      if (!lost.sent_whole && !reads_only) {
        out.printf("\r\nCancelled, connection closed: the statement was not sent whole, so it was not carried "
                   "out.\r\n");
      } else {
        out.printf("\r\nCancelled, connection closed: the statement only reads, so no harm is done.\r\n");
      }
      return;
    case Fate::rolled_back:
      out.printf("\r\nCancelled, connection closed: the uncommitted changes are rolled back with it.\r\n");
      return;
    case Fate::in_doubt:
    case Fate::in_doubt_end:
      if (took_changes) {
        out.printf("\r\nCancelled, connection closed: the statement may or may not have been carried out and was not "
                   "sent again, so the uncommitted changes before it are either committed or gone and will not "
                   "be replayed.\r\n");
      } else {
        out.printf("\r\nCancelled, connection closed: the statement may or may not have been carried out and was not "
                   "sent again.\r\n");
      }
      return;
  }
}

// The idle limit from the first cell of the reply; nothing when it is not a number.
std::optional<std::int64_t> first_cell_number(client::ResultSet& result) {
  if (result.column_count < 1) return std::nullopt;
  client::rewind_rows(result);
  client::Row row = client::next_row(result);
  if (row == nullptr || row[0].length <= 0) return std::nullopt;
  const client::Cell& cell = row[0];
  switch (result.columns[0].type) {
    case client::tc_integer:
      if (cell.length == 4) {
        std::int32_t v;
        std::memcpy(&v, cell.data, sizeof v);
        return v;
      }
      return std::nullopt;
    case client::tc_bigint:
      if (cell.length == 8) {
        std::int64_t v;
        std::memcpy(&v, cell.data, sizeof v);
        return v;
      }
      return std::nullopt;
    case client::tc_smallint:
      if (cell.length == 2) {
        std::int16_t v;
        std::memcpy(&v, cell.data, sizeof v);
        return v;
      }
      return std::nullopt;
    case client::tc_numeric:
    case client::tc_char:
    case client::tc_char_31: {
      char* end = nullptr;
      long long v = std::strtoll(cell.data, &end, 10);
      if (end == cell.data) return std::nullopt;
      return v;
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

void read_idle_limit(ConsoleState& state) {
  // Without a usable answer the limit stays off (0): reconnecting before every
  // statement would be worse than the server closing an idle connection, which
  // the console notices before it sends the next statement anyway.
  state.recovery.max_idle_time = 0;
  if (state.conn) {
    std::unique_ptr<client::ResultSet> reply = client::execute(*state.conn, "show max_idle_time", state.notices);
    if (reply && accepted(*reply) && reply->reply_kind == client::ReplyKind::rows) {
      if (std::optional<std::int64_t> v = first_cell_number(*reply); v && *v > 0) {
        state.recovery.max_idle_time = *v > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(*v);
      }
    }
    if (reply) reply.reset();
  }
  state.recovery.last_activity = static_cast<double>(state.seconds());
}

void run_statement(ConsoleState& state) {
  if (!state.conn) {
    // The statement stays in the buffer; "/" sends it once the connection is back.
    recover_connection(state);
    return;
  }
  present::SqlBuffer& buffer = state.buffer;
  // The buffer keeps the statement as it is run, so that "/", c/old/new and
  // EDIT work on that text: trimmed, with its one ";". A redirected statement
  // keeps its markers and gets no ";", so "/" repeats the redirection.
  std::string& kept = buffer.text;
  if (buffer.length > 0 && static_cast<std::size_t>(buffer.length) < kept.size()) kept.resize(buffer.length);
  buffer.length = 0;
  while (!kept.empty() && (kept.back() == '\n' || kept.back() == ' ' || kept.back() == ';')) kept.pop_back();
  std::string text = kept;
  if (handle_redirections(state, text)) return;
  if (starts_stream_load(text)) {
    // The same refusal as a LOAD typed as the first word.
    state.out.printf("不支持此功能\n");
    state.failed = true;
    return;
  }
  if (kept.size() + 1 < present::sql_buffer_size) kept += ';';  // room for the ";" and the terminator
  text += ';';
  std::int64_t start = state.millis();
  print_reply(state, open_statement(state, text), buffer.first_word, start);
}

std::unique_ptr<client::ResultSet> execute_statement(ConsoleState& state, std::string_view text) {
  std::unique_ptr<client::ResultSet> result = open_statement(state, text);
  if (result) client::read_rows(*result, state.notices);
  if (result && result->cut && platform::interrupt_cut()) return nullptr;
  return result;
}

std::unique_ptr<client::ResultSet> open_statement(ConsoleState& state, std::string_view text) {
  state.recovery.last_statement = std::string(text);

  std::int64_t now = state.seconds();
  const bool idle =
      state.recovery.max_idle_time > 0 && static_cast<double>(now) - state.recovery.last_activity >= state.recovery.max_idle_time;
  if (idle && !replace_connection(state)) return nullptr;
  state.recovery.last_activity = static_cast<double>(now);
  if (!state.conn) return nullptr;
  bool sent = client::send_statement(*state.conn, text);
  // A connection the server has already closed (its own idle limit, a
  // restart) gets nothing written: it is replaced and the statement goes out
  // on the new session, so it runs once instead of being lost in doubt.
  if (!sent && client::conn_found_closed(*state.conn)) {
    say_closed_by_server(state);
    if (!replace_connection(state) || !state.conn) return nullptr;
    sent = client::send_statement(*state.conn, text);
  }
  std::unique_ptr<client::ResultSet> result;
  if (sent) result = client::open_reply(*state.conn, state.notices);
  if (!result) return nullptr;
  // Whether a change joins the replay list, or a ROLLBACK empties it, depends
  // on the messages of the whole reply, rows included.
  if (is_data_change(text) || rollback_kind(text) != RollbackKind::none) client::read_rows(*result, state.notices);
  // A reply cut off by Ctrl+C is no reply: the statement is in doubt.
  if (result->cut && platform::interrupt_cut()) return nullptr;
  keep_changes(state, text, *result);
  return result;
}

std::unique_ptr<client::ResultSet> open_plain(ConsoleState& state, std::string_view sql) {
  std::unique_ptr<client::ResultSet> result;
  if (state.conn && client::send_statement(*state.conn, sql)) result = client::open_reply(*state.conn, state.notices);
  return result;
}

std::unique_ptr<client::ResultSet> execute_plain_query(ConsoleState& state, std::string_view query) {
  // A lost reply is sent again after the reconnect, and what is sent again is
  // the last statement: it must be this query, not whatever ran before it
  // (an INSERT sent twice would double its rows).
  state.recovery.last_statement = std::string(query);
  if (!reconnect_if_closed(state)) return nullptr;
  return client::execute(*state.conn, query, state.notices);
}

namespace {

// Seconds kept clear of the server's idle limit: a request that close to it
// could meet a connection the server is closing.
constexpr double idle_margin = 2;

}  // namespace

std::unique_ptr<client::ResultSet> read_unseen(ConsoleState& state, std::string_view sql) {
  if (!connection_usable(state)) return nullptr;
  const Recovery& recovery = state.recovery;
  if (recovery.max_idle_time > 0 &&
      static_cast<double>(state.seconds()) - recovery.last_activity + idle_margin >= recovery.max_idle_time) {
    return nullptr;
  }
  // The idle clock is left alone on purpose: it must keep counting from the
  // user's last statement, or a connection the server dropped would not be
  // logged in again in time.
  client::SilentNotices quiet;
  std::unique_ptr<client::ResultSet> reply = client::execute(*state.conn, sql, quiet);
  // A row stream cut short leaves the connection closed and a partial list.
  if (reply && !connection_usable(state)) reply.reset();
  return reply;
}

bool escapes_replay(const ConsoleState& state, std::string_view sql) {
  return !state.settings.auto_commit && is_data_change(sql);
}

void note_unreplayable_change(ConsoleState& state, std::string what) {
  if (!state.settings.auto_commit) state.recovery.unreplayable_changes.push_back(std::move(what));
}

bool reconnect_if_closed(ConsoleState& state) {
  if (!state.conn) return false;
  if (!client::conn_peer_closed(*state.conn)) return true;
  say_closed_by_server(state);
  return replace_connection(state) && state.conn;
}

void note_lost_statement(ConsoleState& state, std::string_view text) {
  state.recovery.lost_statement =
      LostStatement{std::string(text), state.conn && client::conn_request_sent_whole(*state.conn)};
}

namespace {

// A reply that never came: noted for the recovery, which runs at once.
void report_lost(ConsoleState& state, std::string_view first_word, std::int64_t start_ms, std::int64_t end_ms) {
  if (platform::interrupt_cut()) return report_cancel(state, state.recovery.last_statement.value_or(std::string()));
  if (state.recovery.last_statement) note_lost_statement(state, *state.recovery.last_statement);
  state.recovery.rerun_pending = true;
  state.recovery.lost_start_ms = start_ms;
  state.recovery.lost_end_ms = end_ms;
  state.recovery.lost_first_word = std::string(first_word);
  state.out.printf("Net disconnect,reconnect.\r\n\r\n");
  recover_connection(state);
}

}  // namespace

void print_outcome(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                   std::int64_t start_ms, std::int64_t end_ms) {
  if (!result) return report_lost(state, first_word, start_ms, end_ms);
  present::print_result(state, *result, first_word, start_ms, end_ms);
  result.reset();
}

void print_reply(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                 std::int64_t start_ms) {
  if (!result) return report_lost(state, first_word, start_ms, state.millis());
  present::print_result(state, *result, first_word, start_ms, std::nullopt);
  // Ctrl+C stopped reading the rest of a table: the rows shown stay.
  const bool cancelled = result->cut && platform::interrupt_cut();
  result.reset();
  if (cancelled) report_cancel(state, state.recovery.last_statement.value_or(std::string()));
}

bool connection_usable(const ConsoleState& state) {
  return state.conn && state.conn->link && state.conn->link->valid();
}

void report_lost_reply(ConsoleState& state, std::string_view statement) {
  if (platform::interrupt_cut()) return report_cancel(state, statement, statement.empty());
  if (!statement.empty()) note_lost_statement(state, statement);
  state.out.printf("Net disconnect,reconnect.\r\n\r\n");
  state.failed = true;  // the request is not sent again
  recover_connection(state);
}

void run_and_show(ConsoleState& state, std::string_view text) {
  if (!state.conn) {
    recover_connection(state);
    return;
  }
  const std::int64_t start = state.millis();
  print_reply(state, open_statement(state, text), state.buffer.first_word, start);
}

void recover_connection(ConsoleState& state) {
  platform::Out& out = state.out;
  if (!client::reconnect(state.conn, state.login, state.notices, state.settings.auto_commit)) {
    // The lost statement stays noted: the next reconnect that works decides.
    give_up_replay(state);
    out.printf("Reconnect failed\r\n");
    state.failed = true;
    return;
  }
  state.recovery.last_activity = static_cast<double>(state.seconds());
  std::optional<LostStatement> lost = std::move(state.recovery.lost_statement);
  state.recovery.lost_statement.reset();
  if (!lost && state.recovery.rerun_pending && state.recovery.last_statement) lost = LostStatement{*state.recovery.last_statement};
  const bool rerun = state.recovery.rerun_pending;
  state.recovery.rerun_pending = false;
  const Fate fate = lost ? fate_of(state, *lost) : Fate::send_again;
  const bool took_changes = lost && settle_changes(state, fate, lost->text);
  replay_changes(state);
  if (lost && (fate == Fate::in_doubt || fate == Fate::in_doubt_end)) {
    state.recovery.lost_use.reset();
    say_in_doubt(out, took_changes);
    state.failed = true;
    return;
  }
  if (!rerun || !lost) {
    state.recovery.lost_use.reset();
    out.printf("reconnected...\r\n");
    return;
  }
  const std::string text = lost->text;
  // A USE must be seen to succeed before its database is taken, so its reply
  // is read whole; anything else prints as its rows arrive.
  const bool lost_use = state.recovery.lost_use && state.recovery.lost_use->text == text;
  std::unique_ptr<client::ResultSet> result = lost_use ? execute_statement(state, text) : open_statement(state, text);
  if (!result) {
    out.printf("Reconnect failed\r\n");
    // No second recovery: what this loss leaves is settled here.
    const LostStatement again{text, state.conn && client::conn_request_sent_whole(*state.conn)};
    const Fate second = fate_of(state, again);
    const bool took = settle_changes(state, second, text);
    if (second == Fate::in_doubt || second == Fate::in_doubt_end) say_in_doubt(out, took);
    give_up_replay(state);
    state.recovery.lost_use.reset();
    state.failed = true;
    return;
  }
  if (lost_use && accepted(*result)) {
    out.printf(" db_name %s \n", state.recovery.lost_use->database.c_str());
    state.login.database = state.recovery.lost_use->database;
  }
  state.recovery.lost_use.reset();
  print_outcome(state, std::move(result), state.recovery.lost_first_word, state.recovery.lost_start_ms, state.recovery.lost_end_ms);
}

}  // namespace session
