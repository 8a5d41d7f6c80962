// tests/support/reply_builder.h - a decoded row reply built by hand, for tests
// of what prints a ResultSet. Header-only: only test programs that link the
// client library include it.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/result_set.h"

namespace testing_support {

// A value's bytes as a decoded cell holds them: in this machine's byte order.
template <typename T>
std::string bytes_of(T v) {
  std::string b(sizeof v, '\0');
  std::memcpy(b.data(), &v, sizeof v);
  return b;
}

// A row reply built by hand. The builder owns names, cells and values, so it
// must outlive the ResultSet it hands out.
class ReplyBuilder {
 public:
  ReplyBuilder& column(std::string name, std::int32_t type, std::int32_t size = 0, std::int32_t flags = 0) {
    names_.push_back(std::move(name));
    columns_.push_back({nullptr, type, size, flags});
    return *this;
  }
  // nullopt is a NULL cell.
  ReplyBuilder& row(const std::vector<std::optional<std::string>>& cells) {
    rows_.push_back(std::make_unique<client::Cell[]>(cells.size()));
    for (std::size_t i = 0; i < cells.size(); ++i) {
      const std::string& v = values_.emplace_back(cells[i].value_or(""));
      rows_.back()[i] = {cells[i] ? static_cast<std::int64_t>(v.size()) : 0, v.c_str()};
    }
    return *this;
  }
  std::unique_ptr<client::ResultSet> take() {
    for (std::size_t i = 0; i < names_.size(); ++i) columns_[i].name = names_[i].c_str();
    auto r = std::make_unique<client::ResultSet>();
    r->reply_kind = client::ReplyKind::rows;
    r->column_count = static_cast<std::int32_t>(columns_.size());
    r->columns = columns_.data();
    for (auto& row : rows_) r->append_row(row.get());
    return r;
  }

 private:
  std::deque<std::string> names_;
  std::vector<client::ColumnInfo> columns_;
  std::deque<std::string> values_;
  std::vector<std::unique_ptr<client::Cell[]>> rows_;
};

}  // namespace testing_support
