// present/console_state.h - everything one console keeps for its whole life.
// The entry point makes one ConsoleState and passes it by reference, so tests
// can build as many consoles as they like.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/debug_monitor.h"
#include "platform/clock.h"
#include "platform/secret.h"
#include "platform/terminal.h"

namespace present {

// Display and behaviour settings, under their console names.
struct ConsoleSettings {
  std::int32_t pagesize = 10;       // PAGESIZE
  std::int32_t str_size = 32;       // STR_SIZE
  std::int32_t num_size = 12;       // NUM_SIZE
  bool heading = true;              // HEADING
  bool show_type = false;           // SHOW_TYPE
  bool sput_head = false;           // SPUT_HEAD
  bool b_pause = true;              // B_PAUSE (the login dialogue turns it off)
  bool show_time = false;           // SHOW_TIME
  bool show_use_time = true;        // SHOW_USE_TIME
  std::string null_text = "<NULL>"; // NULL
  bool auto_commit = true;          // AUTO_COMMIT
  // DATE_FORMAT: positions 1..3 of year, month and day (0 = unset) and the separators.
  int year_position = 0;
  int month_position = 0;
  int day_position = 0;
  std::string sep1, sep2, sep3;
  // Spool state: nothing stays open between writes.
  bool spool_on = false;
  std::optional<std::string> spool_path;
};

// How result rows are written: as the console's table, or for other programs
// as csv, tsv or one JSON object per line (VNCONSOLE_OUTPUT). The other
// formats write the rows through Out::write_rows, apart from everything else.
enum class RowFormat { table, csv, tsv, json };

inline constexpr std::size_t sql_buffer_size = 600000;
inline constexpr std::size_t max_line_length = 8191;
inline constexpr std::size_t max_first_word = 19;

// The statement being entered, or the last one entered (kept for "/" and c/old/new).
struct SqlBuffer {
  std::string text;          // at most sql_buffer_size - 1 bytes
  std::int32_t length = 0;   // stored length for the hand-over; 0 = count again from text
  std::int32_t lines = 0;    // lines of the pending statement; 0 when none is pending
  bool block = false;        // the statement ends only with a "/" line
  std::string first_word;    // of the most recent first line, at most 19 characters
};

struct ConsoleState {
  explicit ConsoleState(platform::Terminal& terminal) : terminal(terminal), out(terminal) {}
  ConsoleState(const ConsoleState&) = delete;
  ConsoleState& operator=(const ConsoleState&) = delete;

  platform::Terminal& terminal;
  platform::Out out;

  std::unique_ptr<client::Connection> conn;  // null after a failed reconnect
  // The connection that Ctrl+C closed while waiting for a reply: the user
  // knows why it is gone, so its reconnect is not blamed on the server.
  const client::Connection* cancelled_conn = nullptr;
  client::LoginSettings login;
  ConsoleSettings settings;
  RowFormat row_format = RowFormat::table;
  SqlBuffer buffer;

  // Tracked execution.
  std::optional<std::string> last_statement;
  std::vector<std::string> replay_list;  // uncommitted changes while AUTO_COMMIT is off
  // Uncommitted changes that cannot be replayed (stream loads, as typed): a
  // lost connection takes them with it, and the next reconnect says so.
  std::vector<std::string> unreplayable_changes;
  bool rerun_pending = false;
  // The statement whose reply was lost, kept until a reconnect works: it
  // decides whether the uncommitted changes are replayed and whether the
  // statement may be sent again.
  struct LostStatement {
    std::string text;
    // Every byte of its request reached the kernel, so the server may have
    // run it. False when a write failed first or nothing was written.
    bool sent_whole = true;
  };
  std::optional<LostStatement> lost_statement;
  // The "$" command's statement once the server accepted it. A reconnect logs
  // in as the login user, so it is sent again before the replay: the replayed
  // changes and later statements keep running as the chosen session user.
  std::optional<std::string> session_user_statement;
  bool describe_mode = false;
  std::int32_t max_idle_time = 0;  // seconds; read after each login of the dialogue
  double last_activity = 0;        // calendar seconds of the last execution or login
  // The statement whose reply was lost: its timing and first word, shown with
  // its outcome once recover_connection has sent it again.
  std::int64_t lost_start_ms = 0;
  std::int64_t lost_end_ms = 0;
  std::string lost_first_word;
  // A USE whose reply was lost: its text and database. When recovery sends
  // that text again and it succeeds, the database becomes the login's, as if
  // the first reply had come.
  struct LostUse {
    std::string text;
    std::string database;
  };
  std::optional<LostUse> lost_use;

  // Where the login dialogue finds a password before it asks for one: the
  // password given in the environment (empty for none), then the password
  // file (empty path for none).
  platform::SecretText environment_password;
  std::string password_file;

  // Scripts can ask for the first failure to end the console. `failed`
  // records that one was reported: a reply with an error or fatal message, a
  // command or statement that could not do its work, a failed login, a
  // connection that could not be restored. Code that reports a failure sets
  // it and returns; the statement loop ends the console when must_stop().
  bool stop_on_error = false;
  bool failed = false;
  // Standard input is a terminal: a person answers the login prompts. A
  // script's failed login ends the console instead of asking again.
  bool input_is_terminal = true;
  // The warning that a mode name connects without encryption was given.
  bool warned_plain_mode = false;
  bool must_stop() const { return stop_on_error && failed; }

  // Clocks, replaceable by tests so timing lines are exact.
  std::function<std::int64_t()> millis = platform::millis_now;
  std::function<std::int64_t()> seconds = platform::seconds_now;

  // Prints through `out`: declared after it, so it is stopped and joined first.
  client::DebugMonitor debug_monitor;
};

// Set by Ctrl+C while a table prints; polled once per row.
extern std::atomic<bool> display_cancel;

}  // namespace present
