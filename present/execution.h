// present/execution.h - running one statement for the console and showing what came back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "client/result_set.h"
#include "present/console_state.h"
#include "present/statement_kind.h"

namespace present {

// Rows a reply may bring before its table starts printing: a reply that ends
// within them is printed once it is complete, as a whole result; a longer one
// is printed as its rows arrive, and its memory stays at about this much.
inline constexpr std::size_t display_window = std::size_t{4} << 20;

// Asks the server for its idle limit ("show max_idle_time") and keeps it in
// state.max_idle_time; 0 (unlimited) when the server gives no usable answer.
void read_idle_limit(ConsoleState& state);

// The console's handling of a completed statement in state.buffer.
void run_statement(ConsoleState& state);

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

// An error or fatal message: the reply counts as a failure.
inline bool is_failure_reply(const client::ResultSet& result) {
  return result.message_kind == 2 || result.message_kind == 3;
}

// Prints the outcome (or the lost-reply handling for a null result) and
// releases it. Rows still to come are read as the table is printed; the time
// shown is end_ms - start_ms.
void print_outcome(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                   std::int64_t start_ms, std::int64_t end_ms);
// The same with the time taken until the reply's end marker was read: for a
// reply printed as its rows arrive, that includes printing them.
void print_reply(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                 std::int64_t start_ms);
// The printing of both, for a result the caller keeps; end_ms as for
// print_outcome, or measured as for print_reply when absent.
void show_outcome(ConsoleState& state, client::ResultSet& result, std::string_view first_word, std::int64_t start_ms,
                  std::optional<std::int64_t> end_ms);

// After a lost reply: logs in again and replays the uncommitted changes. A
// statement that may have been carried out (anything but a query, unless its
// request provably never left whole) is not sent again, and the console says
// so; a statement that ended the transaction in doubt takes the uncommitted
// changes with it instead of having them replayed. Otherwise, when
// rerun_pending is set, the lost statement is sent once more.
void recover_connection(ConsoleState& state);

}  // namespace present
