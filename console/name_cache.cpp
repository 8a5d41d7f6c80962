#include "console/name_cache.h"

#include <algorithm>

#include "platform/ascii_words.h"

namespace console {

namespace {

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = platform::ascii_upper(c);
  return s;
}

// Names that can go into a statement as they are: nothing typed at the
// prompt ever reaches the server through a column read unless it is one.
bool plain_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.back() == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '_' || c == '$' || c == '#' || c == '.';
  });
}

}  // namespace

NameCache::Names& NameCache::of(std::string_view database) { return databases_[upper(database)]; }

const std::vector<std::string>& NameCache::tables(std::string_view database, Catalogue& catalogue) {
  Names& names = of(database);
  if (!names.tables) names.tables = catalogue.read_tables();
  return names.tables ? *names.tables : none_;
}

const std::vector<std::string>& NameCache::columns(std::string_view database, std::string_view table,
                                                   Catalogue& catalogue) {
  if (!plain_name(table)) return none_;
  Names& names = of(database);
  std::string key = upper(table);
  if (auto found = names.columns.find(key); found != names.columns.end()) return found->second;
  const std::vector<std::string>& known = tables(database, catalogue);
  if (!known.empty()) {
    std::string_view last = table.substr(table.rfind('.') == std::string_view::npos ? 0 : table.rfind('.') + 1);
    bool listed =
        std::any_of(known.begin(), known.end(), [&](const std::string& t) { return platform::iequals(t, last); });
    if (!listed) return none_;
  }
  std::optional<std::vector<std::string>> read = catalogue.read_columns(table);
  if (!read) return none_;
  return names.columns[key] = std::move(*read);
}

void NameCache::forget(std::string_view database) { databases_.erase(upper(database)); }

void NameCache::forget_all() { databases_.clear(); }

}  // namespace console
