// console/script_files_scan.h - reading script files: the path argument, the
// files below a directory, the EXECBEGIN/EXECEND markers and statement ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal.h"

namespace console {

inline constexpr std::size_t max_script_path = 1023;
inline constexpr std::size_t script_piece_size = 2097152;  // 2 MiB
inline constexpr std::size_t script_read_chunk = 4096;

inline constexpr std::string_view exec_begin = "EXECBEGIN";
inline constexpr std::string_view exec_end = "EXECEND";

// The path typed after EXECFILE or EXECFILE2: leading spaces and quotes
// skipped, trailing TABs, spaces, quotes and semicolons removed.
std::string script_path(std::string_view after_word);

// Appends every file below `dir` (recursively, each directory's entries in
// byte order of their names) to `files`. A path longer than max_script_path is
// reported and left out; the walk goes on with the others. False when a
// directory could not be read or a path was left out.
bool list_files(platform::Out& out, const std::string& dir, std::vector<std::string>& files);

// The word's prefix table as the marker search prints it: each entry followed
// by one space ("0 0 1 0 1 0 0 " for EXECEND).
std::string marker_prefix_table(std::string_view word);

// Prints the word's prefix table, then returns the position of the first
// occurrence of `word` (case matters) outside single-quoted text, if any.
std::optional<std::size_t> find_marker(platform::Out& out, std::string_view text, std::string_view word);

// The position just after the last ";" outside single-quoted text (quotes
// counted from the start of `text`), if there is one.
std::optional<std::size_t> end_of_last_statement(std::string_view text);

}  // namespace console
