// The console commands that compose statements of their own: "$", DESC, USE, IMP.
#include <cstring>
#include <string>

#include "client/execute.h"
#include "console/command_functions.h"
#include "console/desc_name.h"
#include "platform/ascii_words.h"
#include "platform/files.h"
#include "present/outcome.h"
#include "session/execution.h"

namespace console {

namespace {

// Room the composed statements had in their fixed buffers; longer ones are
// refused rather than cut.
constexpr std::size_t max_user_statement = 199;
constexpr std::size_t max_desc_statement = 1999;
constexpr std::size_t max_imp_word = 50;

// The line cut at its trimmed length, with the semicolons at its end removed.
std::string_view shortened_line(std::string_view line) {
  return platform::strip_trailing_semicolons(line.substr(0, platform::trimmed_length(line)));
}

// The text of the shortened line after the command word.
std::string_view after_command_word(std::string_view shortened, const CommandLine& command) {
  std::size_t word_end = platform::lead_of(command.line) + command.word.size();
  return word_end < shortened.size() ? shortened.substr(word_end) : std::string_view();
}

bool all_zero_bytes(const char* data, std::int64_t length) {
  for (std::int64_t i = 0; i < length; ++i) {
    if (data[i] != 0) return false;
  }
  return true;
}

// The count query's value is an integer of whatever width the server chose, or
// a decimal text.
bool first_value_is_zero(client::ResultSet& result) {
  client::rewind_rows(result);
  client::Row row = client::next_row(result);
  std::int64_t length = client::cell_length(row, 0);
  const char* data = client::cell_data(row, 0);
  if (length <= 0 || data == nullptr) return false;
  if (length == 1 || length == 2 || length == 4 || length == 8) {
    if (all_zero_bytes(data, length)) return true;
  }
  return std::string_view(data, static_cast<std::size_t>(length)) == "0";
}

}  // namespace

LoopStep run_change_user(session::ConsoleState& state, std::string_view line) {
  std::string_view name = line.substr(platform::lead_of(line) + 1);
  while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
  std::string statement = "Set session authorization '" + platform::quote_literal_body(name) + "';";
  if (statement.size() > max_user_statement) {
    state.out.printf("ERROR: the user name is too long; nothing was sent.\r\n");
    state.failed = true;
    return LoopStep::next_prompt;
  }
  if (!state.conn) {
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  std::unique_ptr<client::ResultSet> result = session::execute_statement(state, statement);
  if (!result) {
    state.failed = true;  // the recovery does not send it again
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  std::string shown(name);
  if (result->ok) {
    state.recovery.note_session_user(statement);
    state.out.printf("Set session authorization ok. current session user is %s\r\n\r\n", shown.c_str());
  } else {
    // The system's own text. Its number was an error code that no reply of the
    // protocol carries, so it is always 0.
    state.out.printf("ERROR:(0) %s.\r\n\r\n", state.out.shown(result->message ? result->message : "").c_str());
    state.failed = true;
  }
  result.reset();
  return LoopStep::next_prompt;
}

LoopStep run_desc(session::ConsoleState& state, const CommandLine& command) {
  state.describe_mode = true;
  std::string_view shortened = shortened_line(command.line);
  std::string_view after = after_command_word(shortened, command);
  if (platform::trimmed_length(after) == 0) {
    // Nothing to check: the server answers DESC alone as it sees fit.
    state.buffer.text.assign(shortened);
    state.buffer.length = static_cast<std::int32_t>(shortened.size() + 1);
    state.buffer.lines = 0;
    session::run_statement(state);
    return LoopStep::next_prompt;
  }
  DescName name = check_desc_name(platform::skip_blanks(after));
  if (name.check != DescCheck::valid) {
    print_desc_refusal(state.out, name);
    state.failed = true;
    return LoopStep::next_prompt;
  }
  std::string query = "select * from ";
  query.append(after);
  query.append(" limit 0");
  if (query.size() > max_desc_statement) {
    state.out.printf("ERROR: the desc text is too long; nothing was sent.\r\n");
    state.failed = true;
    return LoopStep::next_prompt;
  }
  if (!state.conn) {
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  std::int64_t start = state.millis();
  // A name quoted whole goes through the tracked execution, any other by the
  // plain request.
  std::unique_ptr<client::ResultSet> result =
      name.both_quoted ? session::execute_statement(state, query) : session::execute_plain_query(state, query);
  std::int64_t end = state.millis();
  session::print_outcome(state, std::move(result), state.buffer.first_word, start, end);
  return LoopStep::next_prompt;
}

LoopStep run_use(session::ConsoleState& state, const CommandLine& command) {
  state.describe_mode = true;
  std::string_view shortened = shortened_line(command.line);
  if (!state.conn) {
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  std::int64_t start = state.millis();
  std::unique_ptr<client::ResultSet> result = session::execute_statement(state, shortened);
  std::int64_t end = state.millis();
  std::string database(platform::skip_blanks(after_command_word(shortened, command)));
  if (result && (result->ok || result->message_kind == client::MessageKind::warning)) {
    state.out.printf(" db_name %s \n", database.c_str());
    // Later reconnects and the debug monitor log into this database.
    state.login.database = database;
  } else if (!result) {
    // The recovery below sends the USE again; the database must follow it
    // there, or the next reconnect would go back to the old one.
    state.recovery.note_lost_use(std::string(shortened), database);
  }
  session::print_outcome(state, std::move(result), state.buffer.first_word, start, end);
  return LoopStep::next_prompt;
}

LoopStep run_imp(session::ConsoleState& state, const CommandLine& command) {
  std::string_view rest = platform::skip_blanks(command.after_word);
  std::string_view table_word = platform::word_until(rest, " \t\n");
  rest.remove_prefix(table_word.size());
  table_word = table_word.substr(0, std::min(table_word.size(), max_imp_word));
  std::string word;
  for (char c : table_word) {
    if (c != '"') word.push_back(c);
  }
  std::string table = word;
  std::string schema;
  bool has_schema = false;
  if (std::size_t dot = word.find('.'); dot != std::string::npos) {
    has_schema = true;
    schema = word.substr(0, dot);
    table = word.substr(dot + 1, word.find('.', dot + 1) - (dot + 1));
    state.out.printf("tab:%s   sc%s", table.c_str(), schema.c_str());
  }
  std::string_view file_word = platform::word_until(platform::skip_blanks(rest), " \t\n;");
  std::string file(file_word.substr(0, std::min(file_word.size(), max_imp_word)));
  if (!platform::open_file(file, "rb")) {
    state.out.printf("Open file %s failed!\r\n", file.c_str());
    state.failed = true;
    return LoopStep::next_prompt;
  }
  if (!state.conn) {
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  std::string query = "select count(*) from sys_tables where db_id=current_db_id and upper(table_name)=upper('" +
                      platform::quote_literal_body(table) + "') and schema_id=";
  if (has_schema) {
    query += "(select schema_id from sys_schemas where db_id=current_db_id and upper(schema_name)=upper('" +
             platform::quote_literal_body(schema) + "'))";
  } else {
    query += "current_schemaid";
  }
  std::unique_ptr<client::ResultSet> result = session::execute_statement(state, query);
  if (!result) {
    state.out.printf("IMP: the table check got no reply.\r\n");
    state.failed = true;
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  if (!result->ok && present::is_failure_reply(*result)) {
    state.out.printf("Error: %s\r\n\r\n", state.out.shown(result->message ? result->message : "").c_str());
    state.failed = true;
  } else if (client::row_count(*result) == 0 || client::column_count(*result) == 0) {
    state.out.printf("IMP: the table check returned no row.\r\n");
    state.failed = true;
  } else if (first_value_is_zero(*result)) {
    state.out.printf("There something wrong!Unable to identify the table!\r\n");
    state.failed = true;
  }
  result.reset();
  return LoopStep::next_prompt;
}

}  // namespace console
