// loader/loader_params.h - the parameters of one bulk load and how the loader
// command's text turns into them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace loader {

enum class LoadMode : std::int32_t { insert = 0, append = 1, replace = 2 };

// Everything a load needs, as the user typed it. Texts are copies, so the
// parameters outlive the command line they came from.
struct LoadParams {
  std::optional<std::string> table;
  std::optional<std::string> data_file;
  std::optional<std::string> field_separator;  // "ft", quotes included: '|'
  std::optional<std::string> row_separator;    // "rt": X'0a' or plain text
  std::optional<std::string> log_path;         // absent: ./varnel_load.log
  std::optional<std::string> error_log_path;   // absent: ./varnel_load_err.log
  // 0 insert, 1 append, anything else replace (the statement chooses by number).
  std::int32_t mode = static_cast<std::int32_t>(LoadMode::insert);
  bool reindex = false;
  std::int32_t imp_mode = 0;
  std::int32_t parse_para = 1;
  std::int32_t ins_para = 1;
};

// Length of the command word that starts every loader command ("TABLDR").
inline constexpr std::size_t command_word_length = 6;

// Reads `key=value` pairs after the command word. Keys and values end at a
// blank, a TAB or "="; any run of those joins a key to its value. Unknown keys
// are ignored, later pairs replace earlier ones. Never fails: what is missing
// shows as an absent field.
LoadParams parse_loader_params(std::string_view command);

// The number at the start of `text` (sign and digits, like atoi); 0 when there
// is none. Values beyond the 32-bit range are clamped rather than wrapped.
std::int32_t leading_number(std::string_view text);

}  // namespace loader
