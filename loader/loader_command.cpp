// loader/loader_command.cpp - the loader command: parameters, the load, the verdict.
#include "loader/loader_command.h"

#include "loader/load_table.h"
#include "loader/loader_params.h"
#include "platform/clock.h"

namespace loader {

bool parse_loader_command(client::Connection& conn, std::string line, platform::Out& out) {
  if (line.size() <= command_word_length) {
    out.printf("Loss table name\r\n\r\n");
    return false;
  }
  const LoadParams params = parse_loader_params(line);
  if (!params.table) {
    out.printf("Loss table name\r\n\r\n");
    return false;
  }
  if (!params.data_file) {
    out.printf("Loss data file path\r\n");
    return false;
  }
  if (!params.field_separator) {
    out.printf("Loss field separator\r\n");
    return false;
  }
  if (!params.row_separator) {
    out.printf("Loss row separator\r\n");
    return false;
  }
  const std::int64_t started = platform::millis_now();
  const bool ok = load_table(conn, params, out);
  if (ok) {
    out.printf("\r\nLoad table %s Sucessed\r\n\r\n", params.table->c_str());
  } else {
    out.printf("\r\nLoad table %s failed\r\n\r\n", params.table->c_str());
  }
  out.printf("Use time:%d ms.     \r\n", static_cast<int>(platform::millis_now() - started));
  return ok;
}

}  // namespace loader
