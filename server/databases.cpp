#include "server/databases.h"

#include "platform/files.h"
#include "server/words.h"

namespace server {

platform::Status exec_sql(sqlite3* db, const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return {};
  platform::Status failed = platform::Status::failure(message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return failed;
}

namespace {

// The catalogue in the shape clients ask for it. One schema (PUBLIC, id 1) in
// the one database of a connection (id 1). current_db_id and current_schemaid
// are columns of the views, so the clients' queries
//   ... from sys_tables where db_id=current_db_id and schema_id=current_schemaid
// resolve them without any rewriting of the statement text.
constexpr const char* catalogue_sql = R"sql(
CREATE TEMP VIEW IF NOT EXISTS dual AS SELECT 'X' AS dummy;
CREATE TEMP VIEW IF NOT EXISTS dba_tables AS
  SELECT name AS table_name, 'PUBLIC' AS schema_name, type AS table_type
  FROM main.sqlite_schema
  WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\';
CREATE TEMP VIEW IF NOT EXISTS sys_schemas AS
  SELECT 1 AS db_id, 1 AS schema_id, 'PUBLIC' AS schema_name, 1 AS current_db_id, 1 AS current_schemaid;
CREATE TEMP VIEW IF NOT EXISTS sys_tables AS
  SELECT 1 AS db_id, 1 AS schema_id, name AS table_name, type AS table_type,
         1 AS current_db_id, 1 AS current_schemaid
  FROM main.sqlite_schema
  WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\_%' ESCAPE '\';
)sql";

}  // namespace

bool valid_database_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    bool digit = c >= '0' && c <= '9';
    if (!letter && !(digit && i > 0)) return false;
  }
  return true;
}

std::string DataDirectory::file_of(std::string_view name) const { return path_ + "/" + upper_ascii(name) + ".db"; }

bool DataDirectory::exists(std::string_view name) const {
  if (!valid_database_name(name)) return false;
  return platform::is_regular_file(file_of(name));
}

platform::Status DataDirectory::prepare() const {
  if (platform::Status made = platform::make_private_directory(path_); !made) return made;
  if (!platform::is_directory(path_)) {
    return platform::Status::failure(path_ + " is not a directory");
  }
  if (!exists("SYSTEM")) return create("SYSTEM");
  return {};
}

platform::Status DataDirectory::create(std::string_view name) const {
  if (!valid_database_name(name)) {
    return platform::Status::failure("invalid database name '" + std::string(name) + "'");
  }
  if (exists(name)) {
    return platform::Status::failure("database " + upper_ascii(name) + " already exists");
  }
  // The file is made here, owner-only, before SQLite opens it (an empty file
  // is an empty database): SQLite would make it as the umask allows, and its
  // log and shared-memory files copy the database file's mode.
  const std::string file = file_of(name);
  platform::Result<platform::NewFile> made = platform::create_private_file(file);
  if (!made) return made.status();
  if (*made == platform::NewFile::exists) {
    return platform::Status::failure("database " + upper_ascii(name) + " already exists");
  }
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    return platform::Status::failure(raw ? sqlite3_errmsg(raw) : "out of memory");
  }
  // WAL is a property of the file: set it once here.
  return exec_sql(db.get(), "PRAGMA journal_mode=WAL");
}

platform::Result<SqliteHandle> DataDirectory::open(std::string_view name) const {
  if (!exists(name)) {
    return platform::Status::failure("database " + upper_ascii(name) + " does not exist");
  }
  sqlite3* raw = nullptr;
  // NOMUTEX: each connection belongs to one session thread.
  int rc = sqlite3_open_v2(file_of(name).c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  SqliteHandle db(raw);
  if (rc != SQLITE_OK) {
    return platform::Status::failure(raw ? sqlite3_errmsg(raw) : "out of memory");
  }
  sqlite3_busy_timeout(db.get(), busy_timeout_ms);
  sqlite3_extended_result_codes(db.get(), 0);
  if (platform::Status set =
          exec_sql(db.get(), "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON");
      !set) {
    return set;
  }
  if (platform::Status views = install_catalogue_views(db.get()); !views) return views;
  return db;
}

platform::Status install_catalogue_views(sqlite3* db) { return exec_sql(db, catalogue_sql); }

}  // namespace server
