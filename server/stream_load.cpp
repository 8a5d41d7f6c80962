#include "server/stream_load.h"

#include "server/replies.h"
#include "server/session_stream.h"

namespace server {

bool run_stream_load(StreamLoadContext& context, std::string_view) {
  // Refused before the start word: "E", its message and the one byte the
  // client reads after it.
  send_text(context.stream, 'E', "LOAD FROM STREAM is not supported by this server yet");
  send_end(context.stream);
  context.stream.flush();
  return true;
}

}  // namespace server
