#include "server/sql_guard.h"

#include <algorithm>
#include <climits>

#include "platform/ascii_words.h"
#include "server/options.h"
#include "server/words.h"

namespace server {

namespace {

enum class Use {
  any,        // read or set: touches only this connection or what the database holds
  read_only,  // reading is harmless, setting is not
  never,
};

struct PragmaRule {
  std::string_view name;
  Use use;
  const char* why = nullptr;  // for read_only and never
};

constexpr const char* shared_file = "it belongs to the database file, which other sessions share";
constexpr const char* server_memory = "it sizes the memory or threads of the server";
constexpr const char* whole_server = "it applies to the whole server, not to one session";
constexpr const char* corrupts = "it lets SQL corrupt the database file";

// Every pragma SQLite knows, and what a session may do with it. A pragma not
// listed (a newer SQLite's, or a misspelt one) is refused: it is judged when
// it is added here, not let through unseen.
constexpr PragmaRule pragma_rules[] = {
    {"analysis_limit", Use::any},
    {"application_id", Use::any},
    {"auto_vacuum", Use::any},
    {"automatic_index", Use::any},
    {"busy_timeout", Use::any},
    {"cache_size", Use::read_only, server_memory},
    {"cache_spill", Use::any},
    {"case_sensitive_like", Use::any},
    {"cell_size_check", Use::any},
    {"checkpoint_fullfsync", Use::any},
    {"collation_list", Use::any},
    {"compile_options", Use::any},
    {"count_changes", Use::any},
    {"data_store_directory", Use::never, "it names a directory of the server"},
    {"data_version", Use::any},
    {"database_list", Use::never, "it shows where the server keeps its files"},
    {"default_cache_size", Use::read_only, server_memory},
    {"defer_foreign_keys", Use::any},
    {"empty_result_callbacks", Use::any},
    {"encoding", Use::any},
    {"foreign_key_check", Use::any},
    {"foreign_key_list", Use::any},
    {"foreign_keys", Use::any},
    {"freelist_count", Use::any},
    {"full_column_names", Use::any},
    {"fullfsync", Use::any},
    {"function_list", Use::any},
    {"hard_heap_limit", Use::read_only, whole_server},
    {"ignore_check_constraints", Use::any},
    {"incremental_vacuum", Use::any},
    {"index_info", Use::any},
    {"index_list", Use::any},
    {"index_xinfo", Use::any},
    {"integrity_check", Use::any},
    {"journal_mode", Use::read_only, shared_file},
    {"journal_size_limit", Use::any},
    {"legacy_alter_table", Use::any},
    {"locking_mode", Use::read_only, "an exclusive lock would shut the other sessions out of the database"},
    {"max_page_count", Use::any},
    {"mmap_size", Use::read_only, server_memory},
    {"module_list", Use::any},
    {"optimize", Use::any},
    {"page_count", Use::any},
    {"page_size", Use::any},
    {"pragma_list", Use::any},
    {"query_only", Use::any},
    {"quick_check", Use::any},
    {"read_uncommitted", Use::any},
    {"recursive_triggers", Use::any},
    {"reverse_unordered_selects", Use::any},
    {"schema_version", Use::read_only, corrupts},
    {"secure_delete", Use::any},
    {"short_column_names", Use::any},
    {"shrink_memory", Use::any},
    {"soft_heap_limit", Use::read_only, whole_server},
    {"synchronous", Use::read_only, "with less of it a crash can corrupt a database other sessions share"},
    {"table_info", Use::any},
    {"table_list", Use::any},
    {"table_xinfo", Use::any},
    {"temp_store", Use::read_only, server_memory},
    {"temp_store_directory", Use::never, "it names a directory of the server"},
    {"threads", Use::read_only, server_memory},
    {"trusted_schema", Use::read_only, "functions named in a database's schema stay untrusted"},
    {"user_version", Use::any},
    {"wal_autocheckpoint", Use::any},
    {"wal_checkpoint", Use::any},
    {"writable_schema", Use::read_only, corrupts},
};

struct FunctionRule {
  std::string_view name;
  const char* why;
};

constexpr FunctionRule refused_functions[] = {
    // With one argument it returns a code address of the server; with two it
    // installs one, which the next full-text table then calls.
    {"fts3_tokenizer", "it reads and replaces code addresses of the server"},
    {"load_extension", "the server loads no code"},
};

int clamp_to_int(std::size_t n) { return static_cast<int>(std::min<std::size_t>(n, INT_MAX)); }

}  // namespace

void SqlGuard::protect(sqlite3* db, const ServerOptions& options) {
  int ignored = 0;
  sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, &ignored);
  sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &ignored);
  // VACUUM copies the database through one private temporary database, so one
  // attached database must stay possible; the authorizer refuses every other.
  sqlite3_limit(db, SQLITE_LIMIT_ATTACHED, 1);
  // No string, blob or row larger than what one request can bring: a
  // statement cannot make SQLite build a gigabyte value in the server.
  sqlite3_limit(db, SQLITE_LIMIT_LENGTH, clamp_to_int(options.max_request_bytes + options.max_statement_bytes));
  sqlite3_set_authorizer(db, &SqlGuard::authorize, this);
}

std::string SqlGuard::take_refusal() {
  std::string why;
  why.swap(refusal_);
  return why;
}

std::string SqlGuard::error_text(sqlite3* db) {
  std::string why = take_refusal();
  return why.empty() ? std::string(sqlite3_errmsg(db)) : why;
}

int SqlGuard::authorize(void* self, int action, const char* a, const char* b, const char*, const char*) {
  return static_cast<SqlGuard*>(self)->decide(action, a, b);
}

int SqlGuard::refuse(std::string why) {
  // The first refusal is the one that failed the statement.
  if (refusal_.empty()) refusal_ = std::move(why);
  return SQLITE_DENY;
}

int SqlGuard::decide(int action, const char* a, const char* b) {
  switch (action) {
    case SQLITE_ATTACH:
      if (client_text_)
        return refuse("ATTACH is not allowed: a session works on its own database only (USE switches databases)");
      // VACUUM's own copy goes to a private temporary database (no name); a
      // name is VACUUM INTO writing a file of its choice.
      if (a != nullptr && *a == '\0') return SQLITE_OK;
      return refuse("VACUUM INTO is not allowed: it writes a file outside the database (VACUUM alone is allowed)");
    case SQLITE_DETACH:
      if (client_text_) return refuse("DETACH is not allowed: a session works on its own database only");
      return SQLITE_OK;
    case SQLITE_FUNCTION:
      for (const FunctionRule& f : refused_functions) {
        if (b != nullptr && platform::iequals(b, f.name))
          return refuse(std::string(f.name) + "() is not allowed: " + f.why);
      }
      return SQLITE_OK;
    case SQLITE_PRAGMA: {
      std::string_view name = a != nullptr ? a : "";
      for (const PragmaRule& rule : pragma_rules) {
        if (!platform::iequals(name, rule.name)) continue;
        if (rule.use == Use::any || (rule.use == Use::read_only && b == nullptr)) return SQLITE_OK;
        if (rule.use == Use::read_only) return refuse("PRAGMA " + std::string(name) + " may only be read: " + rule.why);
        return refuse("PRAGMA " + std::string(name) + " is not allowed: " + rule.why);
      }
      return refuse("PRAGMA " + std::string(name) + " is not allowed: this server does not know it");
    }
    default:
      return SQLITE_OK;
  }
}

}  // namespace server
