#include "session/redirections.h"

#include "present/redirect.h"

namespace session {

bool handle_redirections(ConsoleState& state, std::string& text) {
  present::Redirections found = present::parse_redirections(text);
  if (found.parameter_markers) {
    run_with_file_parameters(state, text, *found.parameter_markers);
  } else if (found.raw_dump_path) {
    dump_first_column(state, text, *found.raw_dump_path, DumpMode::raw);
  } else if (found.text_dump_path) {
    dump_first_column(state, text, *found.text_dump_path, DumpMode::text);
  } else if (found.export_path) {
    export_through_cursor(state, text, *found.export_path);
  } else {
    return false;
  }
  return true;
}

}  // namespace session
