// server/databases.h - the databases of a data directory, one SQLite file each.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace server {

struct SqliteClose {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteClose>;

struct StmtFinalize {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StmtHandle = std::unique_ptr<sqlite3_stmt, StmtFinalize>;

// Runs SQL text of this server's own (never a client's); a failure carries
// SQLite's message.
platform::Status exec_sql(sqlite3* db, const char* sql);

// A database name is 1 to 64 letters, digits and "_", starting with a letter
// or "_". Names are case-blind: the file is named after the upper-case form.
bool valid_database_name(std::string_view name);

class DataDirectory {
 public:
  explicit DataDirectory(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }

  // Creates the directory and its SYSTEM database when missing.
  platform::Status prepare() const;
  bool exists(std::string_view name) const;
  // Creates an empty database; fails when the name is bad or taken.
  platform::Status create(std::string_view name) const;
  // A new connection on an existing database, in WAL mode with a busy timeout
  // and the catalogue views of this server.
  platform::Result<SqliteHandle> open(std::string_view name) const;
  std::string file_of(std::string_view name) const;

 private:
  std::string path_;
};

// Statements to run on every new connection: the catalogue views
// (dba_tables, sys_tables, sys_schemas) and DUAL.
platform::Status install_catalogue_views(sqlite3* db);

inline constexpr int busy_timeout_ms = 10000;

}  // namespace server
