// server/sql_guard.h - what the SQL of a session may reach.
//
// A session, administrator or not, reads and changes its own database and
// nothing else of the machine: no other file (ATTACH, VACUUM INTO, pragmas that
// name directories or show paths), no memory of the server (fts3_tokenizer
// hands out and takes code addresses; extensions load code), and no setting
// that would let it corrupt a database file other sessions share or take the
// file from them (writable_schema, journal_mode, locking_mode...). What is
// refused fails like any other SQL error, with a text saying why; the session
// goes on.
#pragma once

#include <sqlite3.h>

#include <string>
#include <string_view>

namespace server {

struct ServerOptions;

class SqlGuard {
 public:
  SqlGuard() = default;
  SqlGuard(const SqlGuard&) = delete;
  SqlGuard& operator=(const SqlGuard&) = delete;

  // Applies SQLite's defensive settings and this server's limits to a freshly
  // opened connection and installs the authorizer. The authorizer points to
  // this guard: the guard must outlive the connection.
  void protect(sqlite3* db, const ServerOptions& options);

  // Marks the statements prepared while it lives as the client's own text.
  // SQLite runs some statements of its own on the way (VACUUM copies the
  // database through a private temporary one): those are judged apart.
  class ClientText {
   public:
    explicit ClientText(SqlGuard& guard) : guard_(guard) {
      guard_.client_text_ = true;
      guard_.refusal_.clear();
    }
    ~ClientText() { guard_.client_text_ = false; }
    ClientText(const ClientText&) = delete;
    ClientText& operator=(const ClientText&) = delete;

   private:
    SqlGuard& guard_;
  };

  // Why the authorizer refused the statement in progress; empty when it did
  // not. Cleared by the call.
  std::string take_refusal();
  // The text to answer a failed statement with: the refusal, else SQLite's message.
  std::string error_text(sqlite3* db);

 private:
  static int authorize(void* self, int action, const char* a, const char* b, const char* schema,
                       const char* trigger);
  int decide(int action, const char* a, const char* b);
  int refuse(std::string why);

  bool client_text_ = false;
  std::string refusal_;
};

}  // namespace server
