// session/execution.h - the console's session with its server: statements sent
// through the tracked execution (idle reconnect, the replay of uncommitted
// changes, the last statement), lost replies and the recovery after them.
//
// A statement typed at the prompt goes one way: console (the statement loop)
// -> session (run_statement: tracking, sending) -> client (the request, the
// reply as a stream) with present/ called to print what came back.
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
// idle too long or the server has already closed it, LastStatement, the
// replay list; null when no reply came. The whole reply, rows held.
std::unique_ptr<client::ResultSet> execute_statement(ConsoleState& state, std::string_view text);
// The same with the reply's rows still to be read (client/execute.h), for a
// caller that prints them as they arrive. A statement whose effect on the
// replay list depends on its reply's messages (a data change, a ROLLBACK) has
// its reply read whole first.
std::unique_ptr<client::ResultSet> open_statement(ConsoleState& state, std::string_view text);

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
