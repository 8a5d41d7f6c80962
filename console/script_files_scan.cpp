#include "console/script_files_scan.h"

#include <algorithm>

#include "platform/files.h"

namespace console {

std::string script_path(std::string_view after_word) {
  std::size_t from = after_word.find_first_not_of(" \"'");
  if (from == std::string_view::npos) return {};
  std::string_view path = after_word.substr(from);
  std::size_t last = path.find_last_not_of("\t \"';");
  return std::string(last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1));
}

bool list_files(platform::Out& out, const std::string& dir, std::vector<std::string>& files) {
  std::optional<std::vector<std::string>> names = platform::list_directory(dir);
  if (!names) {
    out.printf("Failed to find first file!\n");
    return false;
  }
  bool complete = true;
  // The system lists a directory in no useful order; scripts are usually
  // numbered, so they run in the order of their names.
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    std::string path = dir + "/" + name;
    if (path.size() > max_script_path) {
      out.printf("the file_path is too long, skipped: %s \r\n", path.c_str());
      complete = false;
      continue;
    }
    if (platform::is_directory(path)) {
      complete = list_files(out, path, files) && complete;
    } else {
      files.push_back(std::move(path));
    }
  }
  return complete;
}

std::string marker_prefix_table(std::string_view word) {
  std::vector<int> table(word.size(), 0);
  for (std::size_t i = 1; i < word.size(); ++i) {
    table[i] = word[i] == word[static_cast<std::size_t>(table[i - 1])] ? table[i - 1] + 1 : 0;
  }
  std::string printed;
  for (int v : table) printed += std::to_string(v) + " ";
  return printed;
}

std::optional<std::size_t> find_marker(platform::Out& out, std::string_view text, std::string_view word) {
  out.write(marker_prefix_table(word));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted = !quoted;
    } else if (!quoted && text.compare(i, word.size(), word) == 0) {
      return i;
    }
  }
  return std::nullopt;
}

std::optional<std::size_t> end_of_last_statement(std::string_view text) {
  std::optional<std::size_t> end;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {
      quoted = !quoted;
    } else if (text[i] == ';' && !quoted) {
      end = i + 1;
    }
  }
  return end;
}

}  // namespace console
