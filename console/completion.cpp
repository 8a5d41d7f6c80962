#include "console/completion.h"

#include <algorithm>
#include <optional>

#include "console/commands.h"
#include "console/keywords.h"
#include "console/settings_commands.h"
#include "platform/ascii_words.h"

namespace console {

namespace {

using platform::CompletionMatch;
using platform::Completions;

// First words of statements the console sends, besides the multi-line ones.
constexpr std::string_view other_statement_words[] = {
    "CALL", "COMMIT", "GRANT", "LOCK", "REVOKE", "ROLLBACK", "SAVEPOINT", "TRUNCATE",
};

// Spellings of commands that another word in the list already covers.
constexpr std::string_view command_aliases[] = {"RECONN", "SQLLDR"};

// Words that may begin a value, offered with the columns where a value goes
// (after SELECT, WHERE, a comma, an operator).
constexpr std::string_view value_words[] = {
    "AVG", "CASE", "CAST", "COUNT", "DISTINCT", "EXISTS", "MAX", "MIN", "NOT", "NULL", "SUM",
};

// Words that may follow a value (a column, a table, a literal): joining
// conditions, starting the next clause.
constexpr std::string_view after_value_words[] = {
    "AND",   "AS",      "ASC",    "BETWEEN", "CROSS",  "DESC",   "ELSE",  "END",    "EXCEPT", "FROM",
    "FULL",  "GROUP",   "HAVING", "IN",      "INNER",  "INTERSECT", "INTO", "IS",   "JOIN",   "LEFT",
    "LIKE",  "LIMIT",   "MINUS",  "NATURAL", "NOT",    "OFFSET", "ON",    "OR",     "ORDER",  "OUTER",
    "RIGHT", "SET",     "THEN",   "UNION",   "USING",  "VALUES", "WHEN",  "WHERE",
};

// Words that are never a table's alias: a table reference ends before them.
constexpr std::string_view clause_words[] = {
    "ALL",    "AND",   "ANY",     "AS",     "ASC",     "BETWEEN", "BY",     "CROSS",  "DEFAULT", "DELETE",
    "DESC",   "ELSE",  "END",     "EXCEPT", "FROM",    "FULL",    "GROUP",  "HAVING", "IN",      "INNER",
    "INSERT", "INTERSECT", "INTO", "IS",    "JOIN",    "LEFT",    "LIKE",   "LIMIT",  "MINUS",   "NATURAL",
    "NOT",    "NULL",  "OFFSET",  "ON",     "OR",      "ORDER",   "OUTER",  "RIGHT",  "SELECT",  "SET",
    "THEN",   "UNION", "UPDATE",  "USING",  "VALUES",  "WHEN",    "WHERE",  "WITH",
};

// Kinds of objects after CREATE, DROP and ALTER.
constexpr std::string_view object_kinds[] = {
    "DATABASE", "FUNCTION", "INDEX", "PACKAGE", "PROCEDURE", "SCHEMA",
    "SEQUENCE", "TABLE",    "TRIGGER", "TYPE",  "USER",      "VIEW",
};

constexpr std::string_view loader_keys[] = {
    "table=", "datafile=", "ft=", "rt=", "mode=", "log=", "errlog=", "reindex=", "imp_mode=", "parse_para=", "ins_para=",
};

// Redirection markers; each is followed by a file name.
constexpr std::string_view file_markers[] = {">$", ">%", ">#", "<$", "<%", "<#"};

bool is_name_char(char c) {
  return platform::is_ascii_letter(c) || platform::is_ascii_digit(c) || c == '_' || c == '$' || c == '#' ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string upper(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = platform::ascii_upper(c);
  return s;
}

bool iless(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return platform::ascii_upper(x) < platform::ascii_upper(y);
  });
}

// Keywords follow the user's case: the first letter typed of the word, or
// else of the statement's (or command's) first word; capitals when neither
// has a letter.
bool wants_lower_case(std::string_view typed, std::string_view hint) {
  for (std::string_view text : {typed, hint}) {
    for (char c : text) {
      if (platform::is_ascii_letter(c)) return c >= 'a' && c <= 'z';
    }
  }
  return false;
}

std::string in_case(std::string_view word, bool lower) {
  std::string s(word);
  for (char& c : s) c = lower ? platform::ascii_lower(c) : platform::ascii_upper(c);
  return s;
}

struct Token {
  enum class Kind { word, quoted_name, literal, punct };
  Kind kind;
  std::string_view text;
  bool is_word(std::string_view upper_word) const { return kind == Kind::word && platform::iequals(text, upper_word); }
  bool is_punct(char c) const { return kind == Kind::punct && text.size() == 1 && text[0] == c; }
};

struct Tokens {
  std::vector<Token> list;
  bool open = false;  // the text ends inside a literal, a quoted name or a comment
};

Tokens tokenize(std::string_view sql) {
  Tokens out;
  std::size_t i = 0;
  const std::size_t n = sql.size();
  while (i < n) {
    char c = sql[i];
    if (platform::is_blank(c) || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
      std::size_t end = sql.find('\n', i);
      if (end == std::string_view::npos) {
        out.open = true;
        return out;
      }
      i = end + 1;
    } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
      std::size_t end = sql.find("*/", i + 2);
      if (end == std::string_view::npos) {
        out.open = true;
        return out;
      }
      i = end + 2;
    } else if (c == '\'' || c == '"') {
      std::size_t end = i + 1;
      for (;;) {
        end = sql.find(c, end);
        if (end == std::string_view::npos) {
          out.open = true;
          return out;
        }
        if (end + 1 < n && sql[end + 1] == c) {  // a doubled quote stays inside
          end += 2;
          continue;
        }
        break;
      }
      if (c == '\'') {
        out.list.push_back({Token::Kind::literal, sql.substr(i, end + 1 - i)});
      } else {
        out.list.push_back({Token::Kind::quoted_name, sql.substr(i + 1, end - i - 1)});
      }
      i = end + 1;
    } else if (is_name_char(c)) {
      std::size_t end = i;
      while (end < n && (is_name_char(sql[end]) || sql[end] == '.')) ++end;
      out.list.push_back({Token::Kind::word, sql.substr(i, end - i)});
      i = end;
    } else {
      out.list.push_back({Token::Kind::punct, sql.substr(i, 1)});
      ++i;
    }
  }
  return out;
}

// A table a statement names, and the names its columns may be qualified with.
struct TableRef {
  std::string_view name;
  std::vector<std::string_view> qualifiers;
};

bool is_name_token(const Token& t) {
  if (t.text.empty()) return false;
  return t.kind == Token::Kind::quoted_name || (t.kind == Token::Kind::word && !in_table(t.text, clause_words));
}

// Tables after FROM (and the comma list that may follow), JOIN, INTO, UPDATE
// and TABLE, each with its alias.
std::vector<TableRef> named_tables(const std::vector<Token>& tokens) {
  std::vector<TableRef> refs;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    if (t.kind != Token::Kind::word) continue;
    const bool from = platform::iequals(t.text, "FROM");
    if (!from && !platform::iequals(t.text, "JOIN") && !platform::iequals(t.text, "INTO") &&
        !platform::iequals(t.text, "UPDATE") && !platform::iequals(t.text, "TABLE")) {
      continue;
    }
    std::size_t j = i + 1;
    for (;;) {
      if (j >= tokens.size() || !is_name_token(tokens[j])) break;
      TableRef ref{tokens[j].text, {tokens[j].text}};
      std::size_t dot = ref.name.rfind('.');
      if (dot != std::string_view::npos) ref.qualifiers.push_back(ref.name.substr(dot + 1));
      ++j;
      if (j < tokens.size() && tokens[j].is_word("AS")) ++j;
      if (j < tokens.size() && is_name_token(tokens[j])) ref.qualifiers.push_back(tokens[j++].text);
      refs.push_back(std::move(ref));
      if (!from || j >= tokens.size() || !tokens[j].is_punct(',')) break;
      ++j;
    }
    i = j - 1;
  }
  return refs;
}

// True when the last token is a comma of a FROM list: the nearest clause word
// before it, outside parentheses, is FROM.
bool in_from_list(const std::vector<Token>& tokens) {
  int depth = 0;
  for (std::size_t i = tokens.size(); i-- > 0;) {
    const Token& t = tokens[i];
    if (t.is_punct(')')) ++depth;
    if (t.is_punct('(')) {
      if (depth == 0) return false;
      --depth;
    }
    if (depth == 0 && t.kind == Token::Kind::word && in_table(t.text, clause_words))
      return platform::iequals(t.text, "FROM");
  }
  return false;
}

class Builder {
 public:
  Builder(std::string_view typed, std::size_t word_start) : typed_(typed) { result_.word_start = word_start; }

  // Keywords, in the case `lower` asks for.
  template <typename Words>
  void words(const Words& list, bool lower, bool ends_word = true) {
    for (std::string_view w : list) {
      if (platform::istarts_with(w, typed_)) result_.matches.push_back({in_case(w, lower), {}, ends_word});
    }
  }
  // Names as the server spells them.
  void names(const std::vector<std::string>& list, std::string_view qualifier = {}) {
    std::string_view part = typed_.substr(qualifier.size());
    for (const std::string& name : list) {
      if (!platform::istarts_with(name, part)) continue;
      result_.matches.push_back({std::string(qualifier) + name, qualifier.empty() ? std::string() : name, true});
    }
  }
  void add(CompletionMatch match) { result_.matches.push_back(std::move(match)); }

  // Sorted without regard to case; the first of several spellings of one word stays.
  Completions finish() {
    std::vector<CompletionMatch>& m = result_.matches;
    std::stable_sort(m.begin(), m.end(), [](const CompletionMatch& a, const CompletionMatch& b) {
      return iless(a.text, b.text);
    });
    m.erase(std::unique(
                m.begin(), m.end(),
                [](const CompletionMatch& a, const CompletionMatch& b) { return platform::iequals(a.text, b.text); }),
            m.end());
    return std::move(result_);
  }

 private:
  std::string_view typed_;
  Completions result_;
};

Completions complete_files(std::string_view word, std::size_t word_start, CompletionNames& names) {
  Builder b(word, word_start);
  std::string quote;
  std::string_view path = word;
  if (!path.empty() && (path.front() == '"' || path.front() == '\'')) {
    quote.assign(1, path.front());
    path.remove_prefix(1);
  }
  std::size_t slash = path.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  std::string_view base = path.substr(directory.size());
  for (const std::string& entry : names.files(directory, base)) {
    if (entry.empty() || !entry.starts_with(base)) continue;
    // Hidden entries only when the name typed asks for them.
    if (entry.front() == '.' && !base.starts_with(".")) continue;
    bool is_directory = entry.back() == '/';
    std::string text = quote + std::string(directory) + entry;
    if (!is_directory) text += quote;
    b.add({std::move(text), entry, !is_directory});
  }
  return b.finish();
}

// The blank-separated words of a command line's arguments before the cursor:
// the finished ones and the one the cursor is in (empty after a blank).
struct Arguments {
  std::vector<std::string_view> done;
  std::string_view current;
};

Arguments split_arguments(std::string_view text) {
  Arguments args;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && platform::is_blank(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !platform::is_blank(text[i])) ++i;
    if (start == i) break;
    if (i == text.size()) {
      args.current = text.substr(start);
    } else {
      args.done.push_back(text.substr(start, i - start));
    }
  }
  return args;
}

// The loader's parameters read the way its parser reads them: keys and values
// separated by blanks, TABs and "=" signs in any mix.
Completions complete_loader(std::string_view text, std::size_t text_start, std::string_view command_word,
                            CompletionNames& names) {
  auto stop = [](char c) { return c == ' ' || c == '\t' || c == '='; };
  std::size_t i = 0;
  std::string_view key;
  bool in_value = false;
  std::size_t word_from = text.size();
  for (;;) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    in_value = false;
    word_from = i;
    if (i == text.size()) break;
    std::size_t key_start = i;
    while (i < text.size() && !stop(text[i])) ++i;
    if (i == text.size()) break;
    key = text.substr(key_start, i - key_start);
    while (i < text.size() && stop(text[i])) ++i;
    in_value = true;
    word_from = i;
    if (i == text.size()) break;
    while (i < text.size() && !stop(text[i])) ++i;
    if (i == text.size()) break;
    ++i;
  }
  std::string_view word = text.substr(word_from);
  Builder b(word, text_start + word_from);
  const bool lower = wants_lower_case(word, command_word);
  if (!in_value) {
    b.words(loader_keys, lower, false);
    return b.finish();
  }
  if (platform::iequals(key, "table")) {
    b.names(names.tables());
    return b.finish();
  }
  if (platform::iequals(key, "datafile") || platform::iequals(key, "log") || platform::iequals(key, "errlog")) {
    return complete_files(word, text_start + word_from, names);
  }
  if (platform::iequals(key, "mode")) {
    constexpr std::string_view modes[] = {"insert", "append", "replace"};
    b.words(modes, wants_lower_case(word, "x"));
  } else if (platform::iequals(key, "reindex")) {
    constexpr std::string_view flags[] = {"true", "false"};
    b.words(flags, wants_lower_case(word, "x"));
  }
  return b.finish();
}

// The arguments of a console command; `rest` is the line after the command
// word, up to the cursor, and starts at `rest_start` of the edited text.
Completions complete_command(std::string_view command_word, std::string_view rest, std::size_t rest_start,
                             CompletionNames& names) {
  if (platform::istarts_with(command_word, "TABLDR") || platform::istarts_with(command_word, "SQLLDR")) {
    return complete_loader(rest, rest_start, command_word, names);
  }
  Arguments args = split_arguments(rest);
  const std::size_t word_start = rest_start + rest.size() - args.current.size();
  Builder b(args.current, word_start);
  const bool lower = wants_lower_case(args.current, command_word);
  const std::size_t index = args.done.size();
  if (platform::iequals(command_word, "SET")) {
    if (index == 0) b.words(set_names, lower);
    constexpr std::string_view on_off[] = {"ON", "OFF"};
    if (index == 1 && in_table(args.done[0], on_off_settings)) b.words(on_off, lower);
  } else if (platform::iequals(command_word, "SHOW")) {
    if (index == 0) b.words(show_names, lower);
  } else if (platform::iequals(command_word, "RESET")) {
    if (index == 0) b.words(reset_names, lower);
  } else if (platform::iequals(command_word, "SPOOL")) {
    if (index != 0) return b.finish();
    Completions files = complete_files(args.current, word_start, names);
    constexpr std::string_view off[] = {"OFF"};
    b.words(off, lower);
    for (CompletionMatch& m : files.matches) b.add(std::move(m));
  } else if (platform::iequals(command_word, "EXECFILE") || platform::iequals(command_word, "EXECFILE2")) {
    if (index == 0) return complete_files(args.current, word_start, names);
  } else if (platform::iequals(command_word, "DESC")) {
    if (index == 0) b.names(names.tables());
  } else if (platform::iequals(command_word, "IMP")) {
    if (index == 0) b.names(names.tables());
    if (index == 1) return complete_files(args.current, word_start, names);
  }
  return b.finish();
}

// A file name right after a redirection marker (">$out.txt", "<% a.txt").
std::optional<std::string_view> redirected_file(std::string_view statement) {
  std::size_t best = std::string_view::npos;
  for (std::string_view marker : file_markers) {
    std::size_t at = statement.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) best = at;
  }
  if (best == std::string_view::npos) return std::nullopt;
  std::string_view tail = platform::skip_blanks(statement.substr(best + 2));
  if (tail.find_first_of(" \t\n") != std::string_view::npos) return std::nullopt;
  return tail;
}

// The columns of every table the statement names, once each.
std::vector<std::string> columns_of(const std::vector<TableRef>& refs, CompletionNames& names) {
  std::vector<std::string> all;
  std::vector<std::string> seen;
  for (const TableRef& ref : refs) {
    std::string key = upper(ref.name);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(std::move(key));
    for (std::string& c : names.columns(ref.name)) all.push_back(std::move(c));
  }
  return all;
}

// Words that fit right after another: the second word of a statement kind,
// BY after ORDER, JOIN after LEFT... Empty when any word may follow.
std::vector<std::string_view> follow_ups(const Token* prev, const Token* prev2) {
  if (prev == nullptr || prev->kind != Token::Kind::word) return {};
  auto is = [](const Token* t, std::string_view w) { return t != nullptr && t->is_word(w); };
  std::vector<std::string_view> out;
  if (is(prev, "CREATE")) {
    out.assign(std::begin(object_kinds), std::end(object_kinds));
    out.push_back("OR");
    out.push_back("UNIQUE");
  } else if (is(prev, "DROP") || is(prev, "ALTER")) {
    out.assign(std::begin(object_kinds), std::end(object_kinds));
  } else if (is(prev, "OR") && is(prev2, "CREATE")) {
    out = {"REPLACE"};
  } else if (is(prev, "REPLACE") && is(prev2, "OR")) {
    out = {"FORCE", "FUNCTION", "PACKAGE", "PROCEDURE", "TRIGGER", "TYPE", "VIEW"};
  } else if (is(prev, "ORDER") || is(prev, "GROUP")) {
    out = {"BY"};
  } else if (is(prev, "INSERT")) {
    out = {"INTO"};
  } else if (is(prev, "DELETE")) {
    out = {"FROM"};
  } else if (is(prev, "TRUNCATE")) {
    out = {"TABLE"};
  } else if (is(prev, "UNION")) {
    out = {"ALL", "SELECT"};
  } else if (is(prev, "LEFT") || is(prev, "RIGHT") || is(prev, "FULL")) {
    out = {"JOIN", "OUTER"};
  } else if (is(prev, "INNER") || is(prev, "OUTER") || is(prev, "CROSS")) {
    out = {"JOIN"};
  }
  return out;
}

// True when the last token ends a value (a name, a literal, a closing
// parenthesis, "*"): what comes next joins or ends it rather than being a column.
bool follows_value(const Token* prev) {
  if (prev == nullptr) return false;
  switch (prev->kind) {
    case Token::Kind::literal:
    case Token::Kind::quoted_name:
      return true;
    case Token::Kind::punct:
      return prev->is_punct(')') || prev->is_punct('*');
    case Token::Kind::word:
      return !in_table(prev->text, clause_words) || prev->is_word("NULL") || prev->is_word("END");
  }
  return false;
}

enum class Place { tables, new_name, other };

// Whether the word after these tokens names an existing table.
Place place_of(const std::vector<Token>& tokens) {
  if (tokens.empty()) return Place::other;
  const Token& prev = tokens.back();
  const Token* prev2 = tokens.size() >= 2 ? &tokens[tokens.size() - 2] : nullptr;
  const bool creating = tokens.front().is_word("CREATE");
  if (prev.is_punct(',')) return in_from_list(tokens) ? Place::tables : Place::other;
  if (prev.kind != Token::Kind::word) return Place::other;
  if (prev.is_word("TABLE") || prev.is_word("VIEW")) {
    if (creating || (prev2 != nullptr && prev2->is_word("REPLACE"))) return Place::new_name;
    return prev.is_word("TABLE") || (prev2 != nullptr && (prev2->is_word("DROP") || prev2->is_word("ALTER")))
               ? Place::tables
               : Place::other;
  }
  for (std::string_view w : {"FROM", "JOIN", "INTO", "UPDATE"}) {
    if (prev.is_word(w)) return Place::tables;
  }
  if (prev.is_word("ON") && creating) return Place::tables;  // CREATE INDEX i ON t
  return Place::other;
}

Completions complete_sql(std::string_view statement, std::string_view after, std::size_t before_size,
                         CompletionNames& names) {
  if (std::optional<std::string_view> file = redirected_file(statement)) {
    return complete_files(*file, before_size - file->size(), names);
  }
  std::size_t start = statement.size();
  while (start > 0 && (is_name_char(statement[start - 1]) || statement[start - 1] == '.')) --start;
  std::string_view word = statement.substr(start);
  const std::size_t word_start = before_size - word.size();
  Tokens head = tokenize(statement.substr(0, start));
  if (head.open) return {};
  Builder b(word, word_start);
  std::string_view hint = head.list.empty() ? std::string_view() : head.list.front().text;
  const bool lower = wants_lower_case(word, hint);

  std::string whole(statement);
  whole.append(after);
  std::vector<TableRef> refs = named_tables(tokenize(whole).list);

  std::size_t dot = word.rfind('.');
  if (dot != std::string_view::npos) {
    // qualifier.column: the qualifier is an alias, a table the statement
    // names, or a table of the catalogue.
    std::string_view qualifier = word.substr(0, dot);
    if (qualifier.empty() || place_of(head.list) != Place::other) return b.finish();
    for (const TableRef& ref : refs) {
      for (std::string_view q : ref.qualifiers) {
        if (platform::iequals(q, qualifier)) {
          b.names(names.columns(ref.name), word.substr(0, dot + 1));
          return b.finish();
        }
      }
    }
    b.names(names.columns(qualifier), word.substr(0, dot + 1));
    return b.finish();
  }

  const Token* prev = head.list.empty() ? nullptr : &head.list.back();
  const Token* prev2 = head.list.size() >= 2 ? &head.list[head.list.size() - 2] : nullptr;
  switch (place_of(head.list)) {
    case Place::tables:
      b.names(names.tables());
      return b.finish();
    case Place::new_name:
      return b.finish();
    case Place::other:
      break;
  }
  std::vector<std::string_view> next = follow_ups(prev, prev2);
  if (!next.empty()) {
    b.words(next, lower);
  } else if (follows_value(prev)) {
    b.words(after_value_words, lower);
  } else {
    b.names(columns_of(refs, names));
    b.words(value_words, lower);
  }
  return b.finish();
}

// The first word of a line at the prompt: a console command or a statement.
Completions complete_first_word(std::string_view word, std::size_t word_start) {
  Builder b(word, word_start);
  const bool lower = wants_lower_case(word, {});
  for (std::string_view w : command_words()) {
    if (in_table(w, command_aliases)) continue;
    if (platform::istarts_with(w, word)) b.add({in_case(w, lower), {}, true});
  }
  b.words(multi_line_keywords, lower);
  b.words(other_statement_words, lower);
  return b.finish();
}

}  // namespace

platform::Completions complete_input(const TypedStatement& typed, CompletionNames& names) {
  std::string_view before = typed.before;
  std::size_t line_start = before.rfind('\n');
  line_start = line_start == std::string_view::npos ? 0 : line_start + 1;
  std::string_view line = before.substr(line_start);
  if (platform::trimmed_length(line) == 0) {
    Completions tab;
    tab.literal_tab = true;  // indenting
    return tab;
  }
  if (typed.earlier.empty() && line_start == 0) {
    std::size_t lead = platform::lead_of(line);
    char first = line[lead];
    if (first == '$' || first == '#' || first == '@' || first == '/') return {};
    if ((first == 'c' || first == 'C') && lead + 1 < line.size() && line[lead + 1] == '/') return {};
    std::string_view rest = line.substr(lead);
    std::size_t word_end = rest.find_first_of(" \t");
    if (word_end == std::string_view::npos) {
      if (rest.find(';') != std::string_view::npos) return {};
      return complete_first_word(rest, lead);
    }
    std::string_view word = rest.substr(0, word_end);
    if (find_command(word) != nullptr) {
      return complete_command(word, rest.substr(word_end), lead + word_end, names);
    }
  }
  std::string statement(typed.earlier);
  if (!statement.empty() && statement.back() != '\n') statement.push_back('\n');  // the cursor's line starts afresh
  statement.append(before);
  return complete_sql(statement, typed.after, before.size(), names);
}

}  // namespace console
