// The console commands that write files of the user's: SPOOL and EDIT.
#include <cstdio>
#include <string>

#include "console/command_functions.h"
#include "platform/environment.h"
#include "platform/ascii_words.h"
#include "platform/files.h"

namespace console {

namespace {

constexpr std::size_t max_spool_name = 199;
constexpr const char* edit_file = "edit.txt";

bool write_whole(const std::string& path, const char* mode, const std::string& bytes) {
  platform::File file = platform::open_file(path, mode);
  if (!file) return false;
  return std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
}

// $VISUAL, then $EDITOR, then the system's own: the user's choice of editor.
std::string editor_command() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    if (std::optional<std::string> value = platform::environment_value(name)) return *value;
  }
  return platform::default_editor();
}

}  // namespace

LoopStep run_spool(session::ConsoleState& state, const CommandLine& command) {
  std::string name(platform::word_until(platform::skip_blanks(command.after_word), " \t\n;"));
  if (name.empty()) return LoopStep::next_prompt;
  std::string word(command.word);
  present::ConsoleSettings& settings = state.settings;
  if (name.size() > max_spool_name) {
    state.out.printf("ERROR: the spool file name is longer than %zu characters; spooling is unchanged.\r\n",
                     max_spool_name);
    state.failed = true;
    return LoopStep::next_prompt;
  }
  if (platform::iequals(name, "OFF")) {
    if (!settings.spool_path) {
      state.out.printf("Spooling is not on; there is nothing to turn off.\r\n");
      return LoopStep::next_prompt;
    }
    settings.spool_on = false;
    write_whole(*settings.spool_path, "ab", "\r\nSQL> " + word + " " + name + "\r\n");
    settings.spool_path.reset();
    return LoopStep::next_prompt;
  }
  settings.spool_on = true;
  settings.spool_path = name;
  if (!write_whole(name, "wb", "\r\nSQL> " + word + " " + name + "\r\n")) {
    state.out.printf("ERROR：指定文件的路径不正确！");
    state.failed = true;
  }
  return LoopStep::next_prompt;
}

LoopStep run_edit(session::ConsoleState& state, const CommandLine&) {
  present::SqlBuffer& buffer = state.buffer;
  if (!platform::write_file(edit_file, buffer.text)) {
    state.out.printf("ERROR: cannot write %s; the sql buffer is unchanged.\r\n", edit_file);
    state.failed = true;
    return LoopStep::next_prompt;
  }
  state.terminal.run_shell(editor_command() + " " + edit_file);
  std::optional<std::string> edited = platform::read_file(edit_file);
  if (!edited) {
    state.out.printf("ERROR: cannot read %s back; the sql buffer is unchanged.\r\n", edit_file);
    state.failed = true;
    return LoopStep::next_prompt;
  }
  if (edited->size() >= present::sql_buffer_size) {
    state.out.printf("ERROR: %s holds %zu bytes, more than the sql buffer takes (%zu); the buffer is unchanged.\r\n",
                     edit_file, edited->size(), present::sql_buffer_size - 1);
    state.failed = true;
    return LoopStep::next_prompt;
  }
  buffer.text = std::move(*edited);
  state.out.printf("Has been written in edit.txt\t\n");
  std::string listing;
  int number = 0;
  bool line_start = true;
  for (char c : buffer.text) {
    if (line_start) {
      char number_field[16];
      std::snprintf(number_field, sizeof number_field, "%-5d", ++number);
      listing += number_field;
      line_start = false;
    }
    listing.push_back(c);
    if (c == '\n') line_start = true;
  }
  state.out.write(listing);
  return LoopStep::next_prompt;
}

}  // namespace console
