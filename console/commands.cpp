#include "console/commands.h"

#include "client/execute.h"
#include "console/command_functions.h"
#include "console/login_dialogue.h"
#include "console/script_files.h"
#include "console/settings_commands.h"
#include "loader/loader_command.h"
#include "platform/ascii_words.h"
#include "platform/interrupt.h"
#include "session/execution.h"

namespace console {

namespace {

// Recognition order matters: never sort this. DECLARE and BEGIN come first so
// that nothing after them can take a block statement for a command.
constexpr Command commands[] = {
    {"DECLARE", Match::whole, nullptr},
    {"BEGIN", Match::whole, nullptr},
    {"EXIT", Match::whole, run_exit},
    {"RECONNECT", Match::whole, run_reconnect},
    {"RECONN", Match::whole, run_reconnect},
    {"HELP", Match::whole, run_help},
    {"SHOW", Match::whole, run_show_command},
    {"SPOOL", Match::whole, run_spool},
    {"SET", Match::whole, run_set_command},
    {"RESET", Match::whole, run_reset_command},
    {"CLS", Match::whole, run_cls},
    {"CLBUFF", Match::whole, run_clbuff},
    {"LOGIN", Match::whole, run_login},
    {"SQLLDR", Match::prefix, run_loader},
    {"TABLDR", Match::prefix, run_loader},
    {"EXECFILE", Match::whole, run_execfile_command},
    {"EXECFILE2", Match::whole, run_execfile2_command},
    {"DESC", Match::whole, run_desc},
    {"USE", Match::whole, run_use},
    {"IMP", Match::whole, run_imp},
    {"EDIT", Match::whole, run_edit},
};

}  // namespace

const Command* find_command(std::string_view first_word) {
  for (const Command& c : commands) {
    bool hit =
        c.match == Match::whole ? platform::iequals(first_word, c.word) : platform::istarts_with(first_word, c.word);
    if (hit) return c.run != nullptr ? &c : nullptr;
  }
  return nullptr;
}

std::vector<std::string_view> command_words() {
  std::vector<std::string_view> words;
  for (const Command& c : commands) {
    if (c.run != nullptr) words.push_back(c.word);
  }
  return words;
}

bool is_marked_command(char first_non_blank) {
  return first_non_blank == '$' || first_non_blank == '#' || first_non_blank == '@';
}

LoopStep run_marked_command(session::ConsoleState& state, std::string_view line) {
  switch (platform::skip_blanks(line).front()) {
    case '$':
      return run_change_user(state, line);
    case '#':
      return run_debug_monitor_switch(state);
    default:  // "@" and whatever follows it is ignored
      return LoopStep::next_prompt;
  }
}

LoopStep run_exit(session::ConsoleState&, const CommandLine&) { return LoopStep::end_process; }

LoopStep run_reconnect(session::ConsoleState& state, const CommandLine&) {
  session::recover_connection(state);
  return LoopStep::next_prompt;
}

LoopStep run_help(session::ConsoleState& state, const CommandLine&) {
  state.out.printf(
      "Type command as fallow:\r\n"
      "    login       login database server.\r\n"
      "    use     Set currrent database.\r\n"
      "    $       Change current session user.\r\n"
      "    ESC(Q)      Cancel result display.\r\n"
      "    CLBUFF      Clear sql buffer.\r\n"
      "    CLS     Clear screen.\r\n"
      "    edit        Invokes a host operating system text editor on the\r\n"
      "            contents of the specified file or on the contents of\r\n"
      "            the SQL buffer.\r\n"
      "    desc        Lists the column definitions for a table, view"
      "    reconn[ect] reset connection.\r\n"
      "    parameter   Set follows:pagesize,heading,show_type,str_size,"
      "                                num_size,show_time,NULL\r\n");
  return LoopStep::next_prompt;
}

LoopStep run_show_command(session::ConsoleState& state, const CommandLine& command) {
  return run_show(state, command.line, command.after_word);
}

LoopStep run_set_command(session::ConsoleState& state, const CommandLine& command) {
  return run_set(state, command.line, command.after_word);
}

LoopStep run_reset_command(session::ConsoleState& state, const CommandLine& command) {
  return run_reset(state, command.line, command.after_word);
}

LoopStep run_cls(session::ConsoleState& state, const CommandLine&) {
  state.terminal.clear_screen();
  return LoopStep::next_prompt;
}

LoopStep run_clbuff(session::ConsoleState& state, const CommandLine&) {
  state.buffer.text.clear();
  return LoopStep::next_prompt;
}

LoopStep run_login(session::ConsoleState& state, const CommandLine&) {
  if (state.conn) client::release_connection(state.conn);
  client::LoginSettings& login = state.login;
  login.host.reset();
  login.database.reset();
  login.user.reset();
  login.forget_password();
  // The transport mode stays as it was: LOGIN asks for no mode, and a new
  // login must not go out in clear because of it.
  state.buffer.text.clear();
  state.recovery.forget_session();
  state.terminal.clear_screen();
  switch (login_dialogue(state)) {
    case DialogueEnd::connected:
      break;
    case DialogueEnd::input_ended:
      return LoopStep::login_abandoned;
    case DialogueEnd::failed:
      return LoopStep::login_failed;
  }
  session::read_idle_limit(state);
  return LoopStep::next_prompt;
}

LoopStep run_loader(session::ConsoleState& state, const CommandLine& command) {
  std::string line(platform::skip_blanks(command.line));
  line.push_back('\t');
  if (!state.conn) {
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  // The first Ctrl+C stops the load after the chunk being sent (or before the
  // first one); a second one cuts the connection.
  platform::StepInterrupts steps;
  // A load borrows the connection for a long time; make sure it is alive first.
  std::unique_ptr<client::ResultSet> probe = session::execute_statement(state, "SELECT * FROM DUAL");
  if (!probe && platform::interrupt_cut()) {
    session::report_lost_reply(state);  // Ctrl+C: no load is started
    return LoopStep::next_prompt;
  }
  if (!probe || !state.conn) {
    state.failed = true;  // no load is started after the recovery
    session::recover_connection(state);
    return LoopStep::next_prompt;
  }
  probe.reset();
  if (platform::istarts_with(command.word, "TABLDR")) {
    // With AUTO_COMMIT off the rows stay in the session's transaction, where
    // a replay after a lost connection cannot bring them back.
    if (!loader::parse_loader_command(*state.conn, line, state.out)) {
      state.failed = true;
      if (platform::interrupt_cut()) {
        state.out.printf("\r\nCancelled, connection closed: the records sent may or may not have been loaded.\r\n");
      }
    } else {
      session::note_unreplayable_change(state, std::string(platform::skip_blanks(command.line)));
    }
  } else {
    state.out.printf("SQLLDR starts no load; use TABLDR with the same parameters.\r\n");
    state.failed = true;
  }
  return LoopStep::next_prompt;
}

LoopStep run_execfile_command(session::ConsoleState& state, const CommandLine& command) {
  run_execfile(state, command.after_word);
  return LoopStep::next_prompt;
}

LoopStep run_execfile2_command(session::ConsoleState& state, const CommandLine& command) {
  run_execfile2(state, command.after_word);
  return LoopStep::next_prompt;
}

LoopStep run_debug_monitor_switch(session::ConsoleState& state) {
  state.debug_monitor.start_or_stop(state.login, state.notices);
  return LoopStep::next_prompt;
}

}  // namespace console
