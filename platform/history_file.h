// platform/history_file.h - the statements a terminal session keeps for the next one.
//
// The file starts with a marker line, then holds one entry per line, oldest
// first. An entry may span lines (a statement typed over several lines); its
// line feeds are written as "\n", carriage returns as "\r" and backslashes as
// "\\", so every entry stays on one line of the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Entries kept in the file (and in the editor's history).
inline constexpr std::size_t history_limit = 2000;
// Longer entries (large pasted statements) are not kept at all.
inline constexpr std::size_t max_history_entry = 64 * 1024;
// Of a larger file only the last this many bytes are read (its last entries);
// the file is then cut down to them.
inline constexpr std::size_t max_history_read = 8 * 1024 * 1024;

std::string encode_history_entry(std::string_view entry);
std::string decode_history_entry(std::string_view line);

// Where the history lives: VNCONSOLE_HISTFILE when it is set (empty switches
// the file off), otherwise ~/.vnconsole_history; nothing when there is no home.
std::optional<std::string> history_file_path();

class HistoryFile {
 public:
  explicit HistoryFile(std::string path, std::size_t limit = history_limit);

  // The last `limit` entries, oldest first. A file holding more is cut down to
  // them. A file without the marker line belongs to something else: it is
  // neither read nor ever written, and the session keeps no history file.
  // So too a path that is not a regular file (a FIFO or a device is never
  // waited on), or a file another user owns or may write to: refusal() then
  // says why.
  std::vector<std::string> load();

  // Why the file was refused; empty when it was not.
  const std::string& refusal() const { return refusal_; }

  // Appends one entry, creating the file (owner read and write only) when it is
  // missing. When the file then holds more than `limit` entries, the oldest go.
  // False when the entry could not be written.
  bool append(std::string_view entry);

 private:
  bool rewrite(const std::vector<std::string>& entries);

  std::string path_;
  std::size_t limit_;
  std::size_t count_ = 0;  // entries in the file, as far as this session knows
  bool usable_ = true;     // false for a file that is not ours
  std::string refusal_;
};

}  // namespace platform
