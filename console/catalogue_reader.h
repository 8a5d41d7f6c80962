// console/catalogue_reader.h - reading table and column names on the console's
// own connection, between statements.
#pragma once

#include "console/name_cache.h"
#include "session/console_state.h"

namespace console {

// A read (session::read_unseen) goes out only while the console waits for a
// line (no reply is being read) and leaves no trace in the console's state:
// the last statement, the replay list and the idle clock stay as they were,
// nothing is printed, and no reconnect is ever made for it. It is skipped
// (nothing is read) when there is no usable connection or when the server may
// have dropped the connection for being idle. A read that loses the
// connection leaves it closed, so the next statement finds it lost exactly as
// if the server had closed it.
class ConnectionCatalogue final : public Catalogue {
 public:
  explicit ConnectionCatalogue(session::ConsoleState& state) : state_(state) {}
  std::optional<std::vector<std::string>> read_tables() override;
  std::optional<std::vector<std::string>> read_columns(std::string_view table) override;

 private:
  session::ConsoleState& state_;
};

}  // namespace console
