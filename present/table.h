// present/table.h - a row reply on the console: the table (with pages, the spool
// copy and Ctrl+C) and the column description of DESC.
#pragma once

#include <cstdint>
#include <optional>

#include "client/result_set.h"
#include "platform/interrupt.h"
#include "present/display.h"

namespace present {

// Prints every held row of `result` as a table, pausing per page when B_PAUSE is on
// and copying rows to the spool file while spooling. Installs the Ctrl+C
// handler into `break_handler` before the first row; the caller removes it
// (print_outcome keeps it until its time line is out).
void print_table(Display& state, client::ResultSet& result,
                 std::optional<platform::BreakHandler>& break_handler);
// The same with the handler removed on return.
void print_table(Display& state, client::ResultSet& result);

// A table whose rows are still arriving: the held rows, then each row of the
// reply as it is read, printed and dropped, so memory does not grow with the
// result. A stop key, Ctrl+C or an error message in the stream ends the
// display; the rest of the rows is then read and counted, not shown. Returns
// the clock (state.millis) as the reply's end marker was read. The handler is
// installed as print_table does.
std::int64_t print_streamed_table(Display& state, client::ResultSet& result,
                                  std::optional<platform::BreakHandler>& break_handler);

// The DESC listing of the reply's columns; a qualified column name loses
// everything up to its first dot.
void print_description(Display& state, client::ResultSet& result);

}  // namespace present
