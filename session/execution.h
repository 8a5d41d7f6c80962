// session/execution.h - the console's session with its server: statements sent
// through the tracked execution (idle reconnect, the replay of uncommitted
// changes, the last statement), lost replies and the recovery after them.
//
// A statement typed at the prompt goes one way: console (the statement loop)
// -> session (run_statement: tracking, sending) -> client (the request, the
// reply as a stream) with present/ called to print what came back.
//
// Every piece of SQL the console sends goes out through a function of this
// header, never through client/ directly, so that the recovery state
// (session/recovery.h) stays in step with what the server was sent. A console
// command of its own uses execute_statement, or run_and_show when the outcome
// is printed as a typed statement's is; the plain requests below are for the
// few paths whose requests must not be tracked.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "client/result_set.h"
#include "session/console_state.h"
#include "session/statement_kind.h"

namespace session {

// Asks the server for its idle limit ("show max_idle_time") and keeps it in
// state.recovery.max_idle_time; 0 (unlimited) when the server gives no usable answer.
void read_idle_limit(ConsoleState& state);

// The console's handling of a completed statement in state.buffer.
void run_statement(ConsoleState& state);

// Sends `text` through the tracked execution and shows its outcome, timed
// around the call (the console commands that send SQL of their own). Without
// a current connection only the recovery runs; nothing is sent.
void run_and_show(ConsoleState& state, std::string_view text);

// Tracked execution: reconnect and replay first when the connection has been
// idle too long or the server has already closed it; the text becomes the
// last statement (sent again after a lost reply when it may be) and a data
// change accepted while AUTO_COMMIT is off joins the replay list. Null when no
// reply came: the caller hands that to print_outcome, or to recover_connection
// after setting state.failed when the statement must not be sent again. The
// whole reply, rows held.
std::unique_ptr<client::ResultSet> execute_statement(ConsoleState& state, std::string_view text);
// The same with the reply's rows still to be read (client/execute.h), for a
// caller that prints them as they arrive. A statement whose effect on the
// replay list depends on its reply's messages (a data change, a ROLLBACK) has
// its reply read whole first.
std::unique_ptr<client::ResultSet> open_statement(ConsoleState& state, std::string_view text);

// The plain request: `sql` goes out on the current connection as it is, with
// no idle reconnect, no replacing of a closed connection, not as the last
// statement and on no replay list. Null when there is no connection, nothing
// could be sent or no reply came; the reply's rows are still to be read. The
// script files send their large pieces this way: a connection the server
// closed part-way through a file must not be replaced, or the changes sent so
// far would leave the session silently.
std::unique_ptr<client::ResultSet> open_plain(ConsoleState& state, std::string_view sql);
// A query sent by the plain request that is still the statement sent again
// after a lost reply (DESC of a name not quoted whole): it becomes the last
// statement and a connection the server has already closed is replaced first,
// but the idle limit is not checked and the replay list is left alone. The
// whole reply, rows held; null when no reply came.
std::unique_ptr<client::ResultSet> execute_plain_query(ConsoleState& state, std::string_view query);
// A read that leaves no trace: no last statement, no replay list, the idle
// clock left counting from the user's last statement, nothing printed, no
// reconnect. Null (nothing sent) without a usable connection or when the
// server may drop the connection for being idle before the reply; null too
// when the read lost the connection, which is left closed, so the next
// statement finds it lost as if the server had closed it. For the console's
// reads between statements (Tab completion's names).
std::unique_ptr<client::ResultSet> read_unseen(ConsoleState& state, std::string_view sql);

// `sql` went out by the plain request and is a data change while AUTO_COMMIT
// is off: no replay can bring it back after a lost connection.
bool escapes_replay(const ConsoleState& state, std::string_view sql);
// Notes `what` (a stream load as typed, "EXECFILE path", a statement with
// file parameters) as an uncommitted change that cannot be replayed: the
// next reconnect says it was lost with the connection. Nothing is noted while
// AUTO_COMMIT is on, when nothing stays uncommitted.
void note_unreplayable_change(ConsoleState& state, std::string what);

// For a request that does not go through execute_statement: when the server
// has already closed the connection, logs in again (printing the reconnect's
// line) and replays the uncommitted changes. False when no connection is left.
bool reconnect_if_closed(ConsoleState& state);

// Notes the statement whose reply was just lost, and whether its request left
// whole on the current connection, for the recovery that follows.
void note_lost_statement(ConsoleState& state, std::string_view text);

// Shows a statement's reply (present::print_result) and releases it; a null
// result is a lost reply: "Net disconnect,reconnect." and the recovery. The
// time shown is end_ms - start_ms.
void print_outcome(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                   std::int64_t start_ms, std::int64_t end_ms);
// The same with the time taken until the reply's end marker was read: for a
// reply printed as its rows arrive, that includes printing them.
void print_reply(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                 std::int64_t start_ms);

// After a lost reply: logs in again and replays the uncommitted changes. A
// statement that may have been carried out (anything but a query, unless its
// request provably never left whole) is not sent again, and the console says
// so; a statement that ended the transaction in doubt takes the uncommitted
// changes with it instead of having them replayed. Otherwise, when
// rerun_pending is set, the lost statement is sent once more.
void recover_connection(ConsoleState& state);

// A request outside the statement path got no reply: says so as the console
// does and logs in again. The lost request is not sent again (it depended on
// the old session: a cursor, a script position, parameters read from files).
// `statement` is its text when it may have changed data: the reconnect then
// says that it may or may not have been carried out. Empty for the console's
// own reads (an export's cursor).
void report_lost_reply(ConsoleState& state, std::string_view statement = {});

// False when there is no connection or its link was closed after a failed
// exchange: a reply taken from it may have stopped part-way.
bool connection_usable(const ConsoleState& state);

}  // namespace session
