#include "console/console.h"

#include "console/login_dialogue.h"
#include "console/statement_loop.h"
#include "platform/ascii_words.h"
#include "platform/environment.h"
#include "present/layout.h"
#include "session/execution.h"

namespace console {

namespace {

std::optional<present::RowFormat> parse_row_format(std::string_view value) {
  if (platform::iequals(value, "csv")) return present::RowFormat::csv;
  if (platform::iequals(value, "tsv")) return present::RowFormat::tsv;
  if (platform::iequals(value, "json")) return present::RowFormat::json;
  return std::nullopt;
}

}  // namespace

ScriptSettings script_settings_from_environment() {
  ScriptSettings script;
  if (std::optional<platform::SecretText> password = platform::take_environment_secret("VNCONSOLE_PASSWORD")) {
    script.password = std::move(*password);
  }
  if (std::optional<std::string> file = platform::environment_value("VNCONSOLE_PASSFILE")) {
    script.password_file = *file;
  } else if (std::optional<std::string> path = platform::own_file_path("vnconsole_pass")) {
    script.password_file = *path;
  }
  if (std::optional<std::string> on_error = platform::environment_value("VNCONSOLE_ON_ERROR")) {
    if (platform::iequals(*on_error, "stop")) {
      // At a terminal the user sees each failure and decides what comes next.
      script.stop_on_error = !platform::standard_input_is_terminal();
    } else {
      platform::write_standard_error("WARNING: VNCONSOLE_ON_ERROR=" + *on_error +
                                     " is not known (only \"stop\" is); failures do not stop the console.\n");
    }
  }
  if (std::optional<std::string> output = platform::environment_value("VNCONSOLE_OUTPUT")) {
    if (std::optional<present::RowFormat> format = parse_row_format(*output)) {
      script.row_format = *format;
    } else {
      platform::write_standard_error("WARNING: VNCONSOLE_OUTPUT=" + *output +
                                     " is not known (csv, tsv and json are); results are shown as tables.\n");
    }
  }
  if (std::optional<std::string> layout = platform::environment_value("VNCONSOLE_LAYOUT")) {
    if (std::optional<present::Layout> known = present::layout_named(*layout)) {
      script.layout = *known;
    } else {
      platform::write_standard_error("WARNING: VNCONSOLE_LAYOUT=" + *layout +
                                     " is not known (table, aligned, vertical and auto are); results are shown as "
                                     "tables.\n");
    }
  }
  return script;
}

int run_console(platform::Terminal& terminal, int argc, const char* const* argv, ScriptSettings script) {
  session::ConsoleState state(terminal);
  state.environment_password = std::move(script.password);
  state.password_file = std::move(script.password_file);
  state.stop_on_error = script.stop_on_error;
  state.row_format = script.row_format;
  state.environment_layout = script.layout;
  state.settings.layout = script.layout;
  state.input_is_terminal = platform::standard_input_is_terminal();
  apply_arguments(state.login, argc, argv);
  switch (login_dialogue(state)) {
    case DialogueEnd::connected:
      break;
    case DialogueEnd::input_ended:
      return 1;
    case DialogueEnd::failed:
      return login_failed_status;
  }
  session::read_idle_limit(state);
  int status = statement_loop(state);
  // A running debug monitor prints through this state's output: its stop
  // line comes before the console ends.
  state.debug_monitor.stop();
  return status;
}

}  // namespace console
