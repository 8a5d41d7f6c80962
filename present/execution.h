// present/execution.h - running one statement for the console and showing what came back.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "client/result_set.h"
#include "present/console_state.h"

namespace present {

// Asks the server for its idle limit ("show max_idle_time") and keeps it in
// state.max_idle_time; 0 (unlimited) when the server gives no usable answer.
void read_idle_limit(ConsoleState& state);

// The console's handling of a completed statement in state.buffer.
void run_statement(ConsoleState& state);

// A data change: the text begins with DELETE, UPDATE or INSERT (any case,
// no blanks skipped), as the replay list counts them.
bool is_data_change(std::string_view text);

// Tracked execution: idle check + reconnect + replay, LastStatement; null when no reply.
std::unique_ptr<client::ResultSet> execute_statement(ConsoleState& state, std::string_view text);

// Prints the outcome (or the lost-reply handling for a null result) and releases it.
void print_outcome(ConsoleState& state, std::unique_ptr<client::ResultSet> result, std::string_view first_word,
                   std::int64_t start_ms, std::int64_t end_ms);

// After a lost reply: logs in again and, when rerun_pending is set, sends the
// last statement once more.
void recover_connection(ConsoleState& state);

}  // namespace present
