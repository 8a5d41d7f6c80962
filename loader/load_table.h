// loader/load_table.h - streaming a delimited data file into a server table.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "loader/loader_params.h"
#include "platform/terminal.h"

namespace client {
struct Connection;
}

namespace loader {

// Fixed areas of a load.
inline constexpr std::size_t max_statement_length = 1023;   // 1024 with its terminator
inline constexpr std::size_t max_row_separator_length = 7;  // 8 with its terminator
inline constexpr std::size_t read_block_size = 0x800000;    // 8 MiB of data per read
inline constexpr std::size_t record_area_size = 0x1000000;  // 16 MiB of encoded records per chunk

inline constexpr const char* default_log_path = "./varnel_load.log";
inline constexpr const char* default_error_log_path = "./varnel_load_err.log";

// What the main thread and the reply thread share while a load runs. Each
// field is written by one thread only and read by the other, hence atomic.
// The error log is written by the reply thread only while it runs; the main
// thread opens it before the thread starts and closes it after it has ended.
struct LoadState {
  std::atomic<bool> running{false};      // cleared by the reply thread as it ends
  std::atomic<bool> error{false};        // the server reported an "E" item
  std::atomic<bool> finished{false};     // the reply thread read the closing "K"
  std::atomic<std::uint32_t> bad_rows{0};  // "W" items received
  std::FILE* error_log = nullptr;        // borrowed; owned by load_table
  // Texts of "E" items. Filled by the reply thread, read by the main thread
  // only after joining it, so the console is written from one thread only.
  std::vector<std::string> errors;
};

// The row separator as bytes: X'hh..' decoded, any other text as typed, cut
// at its first zero byte. Nothing when a hex pair holds a non-hex character.
std::optional<std::string> decode_row_separator(std::string_view value);

// The LOAD statement for the parameters, without any length check.
std::string build_load_statement(const LoadParams& params);

// Runs one load on `conn` (borrowed for the call). Prints its own messages and
// the progress line; returns true when the stream was completed and the server
// answered it, false on a refused parameter, a file that cannot be opened, a
// rejected statement, a transport failure or data that cannot be sent whole.
// table, data_file, field_separator and row_separator must be present.
bool load_table(client::Connection& conn, const LoadParams& params, platform::Out& out);

// Body of the thread that reads the server's replies to the stream: "W" and
// "E" items go to state.error_log, "K" ends it. Never throws; a failed read
// ends the thread. Clears state.running when it returns.
void load_reply_thread(client::Connection& conn, LoadState& state);

}  // namespace loader
