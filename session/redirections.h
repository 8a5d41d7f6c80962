// session/redirections.h - statements whose text carries a file redirection
// marker (present/redirect.h reads the markers):
//   ">$ PATH"  every row through a server-side cursor into a "|"-separated file;
//   ">% PATH"  the first column of every row, one value after the other (text);
//   "># PATH"  the same, bytes unchanged (raw);
//   "stmt; <% a.txt <# b.bin"  a.txt as a CLOB, b.bin as a BLOB ("<$" is raw too).
#pragma once

#include <string>
#include <string_view>

#include "session/console_state.h"

namespace session {

// Handles a statement that carries a redirection marker. Returns false when the
// text has none and the statement should run as usual; true when it has been
// dealt with here (the text is then cut before its markers).
bool handle_redirections(ConsoleState& state, std::string& text);

// ">$": declare/open/fetch 5000/close printf_cur1 through the tracked
// execution, one "|"-separated line per row. Holds one fetch of rows at a time.
void export_through_cursor(ConsoleState& state, std::string_view text, const std::string& path);

enum class DumpMode { text, raw };
// ">%" and ">#": the first column of every row, written from offset 0 of the
// file without truncating it (an older, longer file keeps its tail).
void dump_first_column(ConsoleState& state, std::string_view text, const std::string& path, DumpMode mode);

// The input markers: binds each named file as the next parameter and sends the
// statement with the parameter request.
void run_with_file_parameters(ConsoleState& state, std::string_view text, std::string_view markers);

}  // namespace session
