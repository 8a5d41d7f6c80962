// client/notices.h - what the client has to say while a request or a login
// runs, handed up in the order it happens. The client never writes to the
// screen: the console's upper floors print these (present::ScreenNotices),
// a test may collect them.
#pragma once

#include <string_view>

namespace client {

class Notices {
 public:
  virtual ~Notices() = default;
  // An "M" text of the server, among the reply's rows: a line of its own.
  virtual void server_text(std::string_view text) = 0;
  // An "O" reply that returned no value.
  virtual void no_return_value() = 0;
  // A message of the client's own or of a login step, whole, line end
  // included where it has one (the certificate steps' messages have none).
  virtual void note(std::string_view text) = 0;
  // A piece of the server's debug output, as it arrived; `debug_output_end`
  // when the stream is over.
  virtual void debug_output(std::string_view chunk) = 0;
  virtual void debug_output_end() = 0;
  // Everything said so far must be out now: the client waits for the server.
  virtual void flush() = 0;
};

// Says nothing: for requests whose texts nobody is shown (the completion's
// catalogue queries).
class SilentNotices final : public Notices {
 public:
  void server_text(std::string_view) override {}
  void no_return_value() override {}
  void note(std::string_view) override {}
  void debug_output(std::string_view) override {}
  void debug_output_end() override {}
  void flush() override {}
};

}  // namespace client
