// console/name_cache.h - the server's table and column names, kept for Tab.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace console {

// Where the names are read. A read answers nothing when it cannot be made now
// (it is tried again at the next Tab), and an empty list when the server
// answered without names (kept, like any answer, until the names are
// forgotten).
class Catalogue {
 public:
  virtual ~Catalogue() = default;
  virtual std::optional<std::vector<std::string>> read_tables() = 0;
  virtual std::optional<std::vector<std::string>> read_columns(std::string_view table) = 0;
};

// Names by database (compared without regard to case), each read once.
class NameCache {
 public:
  const std::vector<std::string>& tables(std::string_view database, Catalogue& catalogue);
  // Columns are read only for a table of the catalogue when its tables are known
  // (a half-typed or misspelt name costs no request), and only for plain names.
  const std::vector<std::string>& columns(std::string_view database, std::string_view table, Catalogue& catalogue);

  // After DDL: the names of one database are read again when next needed.
  void forget(std::string_view database);
  // After USE, LOGIN and RECONNECT.
  void forget_all();

 private:
  struct Names {
    std::optional<std::vector<std::string>> tables;
    std::map<std::string, std::vector<std::string>> columns;  // by upper-cased table name
  };
  Names& of(std::string_view database);

  std::map<std::string, Names> databases_;  // by upper-cased database name
  std::vector<std::string> none_;
};

}  // namespace console
