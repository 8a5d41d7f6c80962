// present/redirect.h - reading the file redirection markers of a statement,
// and the lines of an export file (session/redirections.h runs them).
//
// Output markers send a query's result to a file instead of the screen:
//   ">$ PATH"  every row through a server-side cursor into a "|"-separated file;
//   ">% PATH"  the first column of every row, one value after the other (text);
//   "># PATH"  the same, bytes unchanged (raw).
// Input markers bind whole files as the statement's "?" parameters:
//   "stmt; <% a.txt <# b.bin"  a.txt as a CLOB, b.bin as a BLOB ("<$" is raw too).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/execute.h"
#include "present/text_buffer.h"

namespace present {

// What parse_redirections found; every member starts empty.
struct Redirections {
  std::optional<std::string> raw_dump_path;      // after ">#"
  std::optional<std::string> text_dump_path;     // after ">%"
  std::optional<std::string> export_path;        // after ">$"
  std::optional<std::string> parameter_markers;  // from one character before the first "<"
  bool any() const { return raw_dump_path || text_dump_path || export_path || parameter_markers; }
};

// Finds the markers (outside single-quoted strings and double-quoted names) and cuts
// the statement text in place so that it ends before the first of them. A path
// runs to the end of the text or to the next place a marker cut it.
Redirections parse_redirections(std::string& text);

inline constexpr std::size_t max_marker_file_name = 1023;

// One "<%"/"<#"/"<$" marker and its file.
struct FileParameter {
  std::string marker;  // the two marker characters as typed
  std::string file;
  std::int32_t kind = 0;  // 1 text (CLOB), 0 raw bytes (BLOB)
};

enum class MarkerListCheck { ok, unknown_marker, too_many, name_too_long };

struct MarkerList {
  MarkerListCheck check = MarkerListCheck::ok;
  std::vector<FileParameter> files;
  std::string offending;  // the marker or name that was refused
};

// Reads the marker list; refuses it as a whole (nothing is to be sent) when a
// marker is not one of the three, there are more than client::max_params
// files, or a name is longer than max_marker_file_name.
MarkerList parse_parameter_markers(std::string_view markers);

// The export header: each column name without its qualifier, then "|"; then "\r\n".
void append_export_header(TextBuffer& out, const client::ResultSet& result);
// One export line: the export form of every cell, then "\r\n".
void append_export_row(TextBuffer& out, const client::ResultSet& result, client::Row row);

}  // namespace present
