#include "console/catalogue_reader.h"

#include <memory>

#include "client/execute.h"
#include "session/execution.h"

namespace console {

namespace {

bool has_rows(const client::ResultSet& reply) {
  return reply.ok && reply.reply_kind == client::ReplyKind::rows;
}

}  // namespace

std::optional<std::vector<std::string>> ConnectionCatalogue::read_tables() {
  std::unique_ptr<client::ResultSet> reply = session::read_unseen(state_, "select table_name from dba_tables");
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  client::ResultSet& result = *reply;
  if (has_rows(result) && result.column_count >= 1) {
    names.reserve(static_cast<std::size_t>(result.row_count));
    client::rewind_rows(result);
    while (client::Row row = client::next_row(result)) {
      std::int32_t length = client::cell_length(row, 0);
      if (length > 0) names.emplace_back(client::cell_data(row, 0), static_cast<std::size_t>(length));
    }
  }
  reply.reset();
  return names;
}

std::optional<std::vector<std::string>> ConnectionCatalogue::read_columns(std::string_view table) {
  std::string query = "select * from ";
  query.append(table);
  query.append(" limit 0");
  std::unique_ptr<client::ResultSet> reply = session::read_unseen(state_, query);
  if (!reply) return std::nullopt;
  std::vector<std::string> names;
  client::ResultSet& result = *reply;
  if (has_rows(result)) {
    for (int i = 0; i < result.column_count; ++i) {
      // Columns come back as TABLE.COLUMN.
      std::string_view name = client::column_name(result, i);
      std::size_t dot = name.rfind('.');
      if (dot != std::string_view::npos) name.remove_prefix(dot + 1);
      if (!name.empty()) names.emplace_back(name);
    }
  }
  reply.reset();
  return names;
}

}  // namespace console
