#include "console/catalogue_reader.h"

#include <memory>

#include "client/execute.h"

namespace console {

namespace {

// Seconds kept clear of the server's idle limit: a request that close to it
// could meet a connection the server is closing.
constexpr double idle_margin = 2;

bool link_usable(const session::ConsoleState& state) {
  return state.conn && state.conn->link && state.conn->link->valid();
}

// Sends one query on the console's connection, unseen; nothing when it was
// not sent or its reply was lost. The console's idle clock is left alone on
// purpose: it must keep counting from the user's last statement, or a
// connection the server dropped would not be logged in again in time.
std::optional<std::unique_ptr<client::ResultSet>> read_quietly(session::ConsoleState& state, std::string_view sql) {
  if (!link_usable(state)) return std::nullopt;
  if (state.recovery.max_idle_time > 0 &&
      static_cast<double>(state.seconds()) - state.recovery.last_activity + idle_margin >= state.recovery.max_idle_time) {
    return std::nullopt;
  }
  platform::NullTerminal sink;
  platform::Out quiet(sink);
  std::unique_ptr<client::ResultSet> reply = client::execute(*state.conn, sql, quiet);
  // A row stream cut short leaves the connection closed and a partial list.
  if (!reply || !link_usable(state)) {
    if (reply) client::release_result(reply);
    return std::nullopt;
  }
  return reply;
}

bool has_rows(const client::ResultSet& reply) {
  return reply.ok != 0 && reply.reply_kind == client::ReplyKind::rows;
}

}  // namespace

std::optional<std::vector<std::string>> ConnectionCatalogue::read_tables() {
  std::optional<std::unique_ptr<client::ResultSet>> reply = read_quietly(state_, "select table_name from dba_tables");
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  client::ResultSet& result = **reply;
  if (has_rows(result) && result.column_count >= 1) {
    names.reserve(static_cast<std::size_t>(result.row_count));
    client::rewind_rows(result);
    while (client::Row row = client::next_row(result)) {
      std::int32_t length = client::cell_length(row, 0);
      if (length > 0) names.emplace_back(client::cell_data(row, 0), static_cast<std::size_t>(length));
    }
  }
  client::release_result(*reply);
  return names;
}

std::optional<std::vector<std::string>> ConnectionCatalogue::read_columns(std::string_view table) {
  std::string query = "select * from ";
  query.append(table);
  query.append(" limit 0");
  std::optional<std::unique_ptr<client::ResultSet>> reply = read_quietly(state_, query);
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  client::ResultSet& result = **reply;
  if (has_rows(result)) {
    for (int i = 0; i < result.column_count; ++i) {
      // Columns come back as TABLE.COLUMN.
      std::string_view name = client::column_name(result, i);
      std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
      if (!name.empty()) names.emplace_back(name);
    }
  }
  client::release_result(*reply);
  return names;
}

}  // namespace console
