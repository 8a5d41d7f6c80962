#include "client/result_set.h"

#include <cstring>

#include "client/type_codes.h"

namespace client {

void ResultPool::note_use() {
  const std::size_t used = used_bytes();
  if (used > peak_used_) peak_used_ = used;
}

char* ResultPool::dedicated(std::size_t n) {
  if (n == 0) n = 1;
  dedicated_.push_back(std::unique_ptr<char[]>(new char[n]));
  dedicated_bytes_ += n;
  note_use();
  return dedicated_.back().get();
}

void ResultPool::chain_block() {
  if (chain_at_ == chain_.size()) {
    char* block = nullptr;
    if (chain_.size() >= separate_blocks) {
      if (area_left_ < block_size) {
        platform::BulkMemory area = platform::BulkMemory::allocate(area_size);
        if (area.data() != nullptr) {
          area_next_ = area.data();
          area_left_ = area.size();
          areas_.push_back(std::move(area));
        }
      }
      if (area_left_ >= block_size) {
        block = area_next_;
        area_next_ += block_size;
        area_left_ -= block_size;
      }
      // Otherwise the system refused a large area: go on block by block.
    }
    if (block == nullptr) {
      blocks_.push_back(std::unique_ptr<char[]>(new char[block_size]));
      block = blocks_.back().get();
    }
    chain_.push_back(block);
  }
  next_ = chain_[chain_at_++];
  left_ = block_size;
  note_use();
}

char* ResultPool::allocate(std::size_t n) {
  if (n >= dedicated_from) return dedicated(n);
  if (n > left_) {
    // Abandoning a block with much of it still free would waste it: the odd
    // piece that does not fit goes aside and the block stays current.
    if (left_ > keep_current_above) return dedicated(n);
    chain_block();
  }
  char* piece = next_;
  next_ += n;
  left_ -= n;
  return piece;
}

char* ResultPool::allocate_aligned(std::size_t n) {
  const std::size_t pad = (8 - reinterpret_cast<std::uintptr_t>(next_) % 8) % 8;
  if (n < dedicated_from && pad <= left_ && n <= left_ - pad) {
    next_ += pad;
    left_ -= pad;
  } else if (n <= left_) {
    // It fits only without the padding: treat it as not fitting.
    if (n >= dedicated_from || left_ > keep_current_above) return dedicated(n);
    chain_block();
  }
  // Fresh and dedicated blocks start aligned: new[] of char gives storage
  // aligned for any fundamental type, and areas are aligned to 2 MiB.
  return allocate(n);
}

char* ResultPool::adopt(std::unique_ptr<char[]> block, std::size_t n) {
  dedicated_.push_back(std::move(block));
  dedicated_bytes_ += n;
  note_use();
  return dedicated_.back().get();
}

void ResultPool::reset() {
  dedicated_.clear();
  dedicated_bytes_ = 0;
  chain_at_ = 0;
  next_ = nullptr;
  left_ = 0;
}

std::size_t ResultPool::block_count() const { return chain_.size(); }
std::size_t ResultPool::dedicated_count() const { return dedicated_.size(); }

ResultSet::ResultSet() = default;
ResultSet::~ResultSet() = default;

void ResultSet::hold_row(Row row) {
  const std::size_t slot = static_cast<std::size_t>(held_rows) % rows_per_block;
  if (slot == 0) {
    row_blocks.push_back(reinterpret_cast<Row*>(row_pool.allocate_aligned(rows_per_block * sizeof(Row))));
  }
  row_blocks.back()[slot] = row;
  ++held_rows;
}

void ResultSet::append_row(Row row) {
  hold_row(row);
  // The server decides how many rows come: the count wraps rather than overflow.
  row_count = static_cast<std::int32_t>(static_cast<std::uint32_t>(row_count) + 1);
}

Row ResultSet::row_at(std::int32_t index) const {
  const auto i = static_cast<std::size_t>(index);
  return row_blocks[i / rows_per_block][i % rows_per_block];
}

void ResultSet::drop_rows() {
  row_blocks.clear();
  held_rows = 0;
  cursor = -1;
  row_pool.reset();
}

namespace {
bool in_range(const ResultSet& r, int column) { return column >= 0 && column < r.column_count; }
}  // namespace

std::int32_t column_count(const ResultSet& r) { return r.column_count; }
std::int32_t row_count(const ResultSet& r) { return r.row_count; }

const char* column_name(const ResultSet& r, int column) {
  return in_range(r, column) ? r.columns[column].name : "";
}

std::int32_t column_type(const ResultSet& r, int column) {
  return in_range(r, column) ? r.columns[column].type : 0;
}

std::int32_t column_size(const ResultSet& r, int column) {
  return in_range(r, column) ? r.columns[column].size : 0;
}

std::int32_t column_flags(const ResultSet& r, int column) {
  return in_range(r, column) ? r.columns[column].flags : 0;
}

const char* type_name_of(const ResultSet& r, int column) {
  return in_range(r, column) ? type_name(r.columns[column].type) : "";
}

Row next_row(ResultSet& r) {
  if (r.cursor + 1 >= r.held_rows) return nullptr;
  ++r.cursor;
  return r.row_at(r.cursor);
}

void rewind_rows(ResultSet& r) { r.cursor = -1; }

std::int32_t cell_length(Row row, int column) { return static_cast<std::int32_t>(row[column].length); }

const char* cell_data(Row row, int column) { return row[column].data; }

}  // namespace client
