#include "console/line_editing.h"

#include "console/completion.h"
#include "console/keywords.h"
#include "console/statement_loop.h"
#include "platform/ascii_words.h"
#include "platform/files.h"

namespace console {

namespace {

// Statements and commands after which the tables of the current database may
// differ: DDL, its undoing, code that may run DDL, and scripts and imports.
constexpr std::string_view current_database_words[] = {
    "ALTER", "BEGIN",    "CALL",      "CREATE", "DECLARE", "DROP",   "EXEC",   "EXECFILE", "EXECFILE2",
    "EXECUTE", "GRANT",  "IMP",       "IMPORT", "RENAME",  "RESTORE", "REVOKE", "ROLLBACK", "TRUNCATE",
};

// Commands after which the session may see another database, server or user.
constexpr std::string_view every_database_words[] = {"LOGIN", "RECONN", "RECONNECT", "USE"};

std::string_view first_word_of(std::string_view text) {
  text = platform::skip_blanks(text);
  if (!text.empty() && text.front() == '$') return text.substr(0, 1);
  return platform::word_until(text, " \t\n;");
}

// Names for completion: the server's through the cache, files from the disk.
class ConsoleNames final : public CompletionNames {
 public:
  ConsoleNames(NameCache& cache, Catalogue& catalogue, std::string database)
      : cache_(cache), catalogue_(catalogue), database_(std::move(database)) {}

  std::vector<std::string> tables() override { return cache_.tables(database_, catalogue_); }

  std::vector<std::string> columns(std::string_view table) override {
    return cache_.columns(database_, table, catalogue_);
  }

  std::vector<std::string> files(std::string_view directory, std::string_view prefix) override {
    std::string where = directory.empty() ? std::string(".") : std::string(directory);
    std::vector<std::string> found;
    std::optional<std::vector<std::string>> entries = platform::list_directory(where);
    if (!entries) return found;
    for (std::string& name : *entries) {
      if (!name.starts_with(prefix)) continue;
      if (platform::is_directory(where + "/" + name)) name.push_back('/');
      found.push_back(std::move(name));
    }
    return found;
  }

 private:
  NameCache& cache_;
  Catalogue& catalogue_;
  std::string database_;
};

}  // namespace

std::optional<std::string> HistoryEntry::take() {
  std::vector<std::string> lines;
  lines.swap(lines_);
  const bool dropped = dropped_;
  dropped_ = false;
  while (!lines.empty() && platform::trimmed_length(lines.back()) == 0) lines.pop_back();
  if (dropped || lines.empty() || lines.front().empty() || platform::is_blank(lines.front().front()))
    return std::nullopt;
  std::string entry = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) {
    entry.push_back('\n');
    entry += lines[i];
  }
  return entry;
}

NamesChanged names_changed_by(std::string_view first_line, std::string_view buffer_text) {
  std::string_view line = platform::skip_blanks(first_line);
  const bool reruns_buffer =
      (!line.empty() && line.front() == '/' && (line.size() == 1 || platform::is_blank(line[1]))) ||
      (line.size() >= 2 && (line[0] == 'c' || line[0] == 'C') && line[1] == '/');
  std::string_view word = first_word_of(reruns_buffer ? buffer_text : line);
  if (word == "$" || in_table(word, every_database_words)) return NamesChanged::every_database;
  if (in_table(word, current_database_words)) return NamesChanged::current_database;
  return NamesChanged::none;
}

int LineEditing::read_line(std::string& line) {
  state_.terminal.set_completer(
      [this](std::string_view before, std::string_view after) { return complete(before, after); });
  int count = read_console_line(state_.terminal, line);
  state_.terminal.set_completer({});
  return count;
}

void LineEditing::turn_ended() {
  if (state_.buffer.lines != 0) return;
  switch (names_changed_by(entry_.first_line(), state_.buffer.text)) {
    case NamesChanged::none:
      break;
    case NamesChanged::current_database:
      cache_.forget(state_.login.database.value_or(""));
      break;
    case NamesChanged::every_database:
      cache_.forget_all();
      break;
  }
  if (std::optional<std::string> entry = entry_.take()) state_.terminal.remember(*entry);
}

platform::Completions LineEditing::complete(std::string_view before, std::string_view after) {
  std::string_view earlier;
  const present::SqlBuffer& buffer = state_.buffer;
  if (buffer.lines != 0) {
    earlier = buffer.text;
    if (buffer.length > 0 && static_cast<std::size_t>(buffer.length) <= earlier.size()) {
      earlier = earlier.substr(0, static_cast<std::size_t>(buffer.length));
    }
  }
  ConsoleNames names(cache_, catalogue_, state_.login.database.value_or(""));
  return complete_input({earlier, before, after}, names);
}

}  // namespace console
