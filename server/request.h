// server/request.h - reading one request frame of a vnlite session.
//
// A request is "?", the statement's length (4 bytes), the statement, a zero
// byte, the parameter count (4 bytes) and, per parameter, three 2-byte fields
// (the third the value's kind) and the length-prefixed value. A lone "."
// between requests is a client's keep-going byte and asks for nothing.
#pragma once

#include <string>
#include <vector>

#include "server/memory_budget.h"
#include "server/options.h"
#include "server/session_stream.h"

namespace server {

struct Request {
  std::string text;
  std::vector<std::string> values;
  std::vector<int> kinds;  // per value: the type code the client gave
  std::int64_t held_bytes = 0;  // of the session's memory, for the values
};

enum class RequestRead { request, keep_going, malformed };

// Reads the next request, holding every length to the server's limits before
// its bytes are taken. `malformed`: `problem` says why (the session answers it
// and ends). Throws StreamError when the stream fails.
// The values' bytes are taken from `memory` (request.held_bytes) before they
// are read; a request that does not fit is `malformed`.
RequestRead read_request(SessionStream& stream, const ServerOptions& limits, SessionMemory& memory, Request& request,
                         std::string& problem);

}  // namespace server
