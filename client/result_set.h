// client/result_set.h - the decoded reply of one statement, and how to walk it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bulk_memory.h"

namespace client {

struct Connection;

// Storage for one decoded reply, freed at once with its ResultSet: 64 KiB
// blocks; a request of 32 KiB or more gets a dedicated block; a request that no
// longer fits while the current block still has more than a fifth free also
// gets a dedicated block. Pieces are exactly the size asked for, unaligned.
// The first blocks are allocated one by one; a result that keeps growing takes
// further blocks from large areas (platform::BulkMemory), where filling memory
// costs far fewer page faults.
class ResultPool {
 public:
  static constexpr std::size_t block_size = 65536;
  static constexpr std::size_t dedicated_from = 32768;
  static constexpr std::size_t keep_current_above = 13107;
  static constexpr std::size_t separate_blocks = 16;
  static constexpr std::size_t area_size = std::size_t{4} << 20;
  ResultPool() = default;
  ResultPool(const ResultPool&) = delete;
  ResultPool& operator=(const ResultPool&) = delete;
  char* allocate(std::size_t n);
  // Like allocate, but the piece starts on an 8-byte boundary (cell arrays and
  // column descriptors hold 64-bit fields and pointers). Same block policy.
  char* allocate_aligned(std::size_t n);
  // Takes over a block the caller filled itself (a large value read piece by
  // piece as it arrived) as a dedicated block; returns its start.
  char* adopt(std::unique_ptr<char[]> block);
  std::size_t block_count() const;      // chained 64 KiB blocks
  std::size_t dedicated_count() const;  // dedicated blocks
 private:
  char* dedicated(std::size_t n);
  void chain_block();
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::vector<std::unique_ptr<char[]>> dedicated_;
  std::vector<platform::BulkMemory> areas_;
  std::size_t chained_ = 0;
  char* area_next_ = nullptr;  // unused part of the newest area
  std::size_t area_left_ = 0;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

struct ColumnInfo {
  const char* name = "";  // in the pool, zero-terminated; may be qualified (TABLE.COLUMN)
  std::int32_t type = 0;  // TypeCode
  std::int32_t size = 0;  // NUMERIC: precision << 16 | scale, -1 when undeclared; CHAR: length
  std::int32_t flags = 0; // bit 1 (value 2): NOT NULL
};

// One cell: length 0 (or less) is NULL; data points into the pool, host byte
// order, one zero byte behind the value (for NULL it points to an empty text).
// Values are not aligned: read multi-byte values with memcpy. A fixed-width
// value whose length is not its type's width was left as received (see
// has_type_width in client/type_codes.h).
struct Cell {
  std::int64_t length = 0;
  const char* data = nullptr;
};

// A row is column_count cells, contiguous, in the pool.
using Row = const Cell*;

struct ResultSet {
  ResultSet();
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  std::int32_t ok = 1;
  std::int32_t complete = 0;
  Connection* connection = nullptr;  // borrowed; the reply came from it
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
  ColumnInfo* columns = nullptr;  // column_count of them, in the pool
  const char* message = nullptr;  // last warning, error or fatal text, or null
  std::int32_t reply_kind = 0;    // 0 none, 1 insert, 2 rows, 3 update, 4 delete
  std::int32_t inserted = 0;
  std::int32_t updated = 0;
  std::int32_t deleted = 0;
  std::int32_t message_kind = 0;  // 0 none, 1 warning, 2 error, 3 fatal
  std::int32_t error_code = 0;

  ResultPool result_pool;

  // Row references in blocks of 1000 (a row is found by index / 1000, index % 1000).
  // The blocks are cut from result_pool, so a large result's references share
  // its cheaply faulted areas.
  static constexpr std::size_t rows_per_block = 1000;
  std::vector<Row*> row_blocks;
  std::int32_t cursor = -1;  // index of the row next_row returned last; -1 before the first

  // Keeps the row (which must stay valid as long as the result) as the next one.
  void append_row(Row row);
  // The row at an index below row_count.
  Row row_at(std::int32_t index) const;
};

// Reading operations. A column index outside 0..column_count-1 gives "", 0 or
// the empty name rather than reading outside the descriptors.
std::int32_t column_count(const ResultSet& r);
std::int32_t row_count(const ResultSet& r);
const char* column_name(const ResultSet& r, int column);
std::int32_t column_type(const ResultSet& r, int column);
std::int32_t column_size(const ResultSet& r, int column);
std::int32_t column_flags(const ResultSet& r, int column);
// The type table's name of the column's code; "" for unnamed or unknown codes.
const char* type_name_of(const ResultSet& r, int column);
// The next row, or nullptr past the last one.
Row next_row(ResultSet& r);
void rewind_rows(ResultSet& r);
std::int32_t cell_length(Row row, int column);
const char* cell_data(Row row, int column);
// Frees the result; the pointer is null afterwards.
void release_result(std::unique_ptr<ResultSet>& r);

}  // namespace client
