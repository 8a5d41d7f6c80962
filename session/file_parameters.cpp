#include "session/redirections.h"

#include <limits>

#include "client/connection.h"
#include "platform/files.h"
#include "present/redirect.h"
#include "session/execution.h"

namespace session {

void run_with_file_parameters(ConsoleState& state, std::string_view text, std::string_view markers) {
  if (!state.conn) {
    recover_connection(state);
    return;
  }
  const present::MarkerList list = present::parse_parameter_markers(markers);
  if (list.check != present::MarkerListCheck::ok) state.failed = true;
  switch (list.check) {
    case present::MarkerListCheck::ok:
      break;
    case present::MarkerListCheck::unknown_marker:
      state.out.printf("Unknown file marker \"%s\", the statement is not sent.\r\n", list.offending.c_str());
      return;
    case present::MarkerListCheck::too_many:
      state.out.printf("Too many file parameters (at most %d), the statement is not sent.\r\n", client::max_params);
      return;
    case present::MarkerListCheck::name_too_long:
      state.out.printf("File name too long (at most %d characters), the statement is not sent.\r\n",
                       static_cast<int>(present::max_marker_file_name));
      return;
  }

  client::StatementParams params = client::params_new(text);
  int position = 0;
  for (const present::FileParameter& p : list.files) {
    // A value's length is a signed 32-bit number on the wire.
    const std::optional<std::int64_t> size = platform::file_size(p.file);
    if (size && *size > std::numeric_limits<std::int32_t>::max()) {
      state.out.printf("File %s is too large for a parameter, the statement is not sent.\r\n", p.file.c_str());
      state.failed = true;
      return;
    }
    std::optional<std::string> bytes = platform::read_file(p.file);
    if (!bytes) {
      // The statement still goes out with what was bound so far.
      state.out.printf("Open file %s failed.\r\n", p.file.c_str());
      state.failed = true;
      if (state.must_stop()) return;
      break;
    }
    client::params_set(params, position, bytes->data(), static_cast<std::int32_t>(bytes->size()), p.kind);
    ++position;
  }

  const std::int64_t start = state.millis();
  std::unique_ptr<client::ResultSet> r;
  if (reconnect_if_closed(state)) r = client::execute_with_params(*state.conn, params, state.notices);
  const std::int64_t end = state.millis();
  if (state.settings.show_use_time) state.out.printf("Use time:%d ms.     \r\n", static_cast<int>(end - start));
  if (!r || !connection_usable(state)) {
    report_lost_reply(state, text);
    return;
  }
  if (!r->ok) {
    state.out.printf("Error:%s\r\n", state.out.shown(r->message != nullptr ? r->message : "").c_str());
    state.failed = true;
  } else if (is_data_change(text)) {
    // Its parameters are not kept, so a replay could not send it again.
    note_unreplayable_change(state, std::string(text));
  }
}

}  // namespace session
