// server/stream_load.h - LOAD ... FROM STREAM, the bulk-load exchange.
//
// The session calls run_stream_load() when a "?" request's statement begins
// with LOAD (case-blind), after the whole request (statement and parameters)
// has been read and nothing of the reply has been written. The function owns
// the connection until it returns: it writes the status byte (or "E", a
// message and one more byte), reads the start word, answers it, reads the
// record chunks up to the end marker and writes the reply items ending with
// "K", flushing as it needs. All reads and writes go through `stream`, so the
// own cipher and TLS apply; a failed read or write throws StreamError, which
// ends the session.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace server {

class SessionStream;
class SessionMemory;
struct ServerOptions;

struct StreamLoadContext {
  SessionStream& stream;
  sqlite3* db;                 // the session's connection, on its current database
  bool auto_commit;            // the session's setting: commit the load at its end when on
  const ServerOptions& options;
  SessionMemory* memory = nullptr;  // the session's, for the chunks; null: not counted
};

// Returns false when the session must end (the stream is out of step).
bool run_stream_load(StreamLoadContext& context, std::string_view statement);

}  // namespace server
