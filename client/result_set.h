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
// costs far fewer page faults. reset() hands every piece back at once and
// keeps the blocks for the pieces that follow, so rows that are printed as they
// arrive keep reusing the same memory.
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
  // piece as it arrived) as a dedicated block of `n` bytes; returns its start.
  char* adopt(std::unique_ptr<char[]> block, std::size_t n);
  // Every piece handed out so far becomes invalid. Dedicated blocks go back to
  // the system; chained blocks are used again, first to last.
  void reset();
  std::size_t block_count() const;      // chained 64 KiB blocks held
  std::size_t dedicated_count() const;  // dedicated blocks held
  // Bytes of the blocks that pieces handed out since the last reset occupy
  // (whole chained blocks, dedicated blocks at their size).
  std::size_t used_bytes() const { return chain_at_ * block_size + dedicated_bytes_; }
  // The most used_bytes() has been over the pool's life: its memory bound.
  std::size_t peak_used_bytes() const { return peak_used_; }

 private:
  char* dedicated(std::size_t n);
  void chain_block();
  void note_use();
  std::vector<char*> chain_;  // every chained block in the order of use
  std::size_t chain_at_ = 0;  // chain_[0, chain_at_) were handed out since the last reset
  std::vector<std::unique_ptr<char[]>> blocks_;  // chained blocks allocated one by one
  std::vector<platform::BulkMemory> areas_;      // chained blocks carved from large areas
  char* area_next_ = nullptr;  // unused part of the newest area
  std::size_t area_left_ = 0;
  std::vector<std::unique_ptr<char[]>> dedicated_;
  std::size_t dedicated_bytes_ = 0;
  std::size_t peak_used_ = 0;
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

// What a reply reported, from its markers: counts of "I", rows after "A",
// counts of "U" or of "D" (the last of them decides).
enum class ReplyKind : std::int32_t { none, insert, rows, update, remove };
// The last message of a reply: "W", "E" or "F".
enum class MessageKind : std::int32_t { none, warning, error, fatal };

// The reply of one statement. A reply is read in two steps (client/execute.h):
// open_reply reads everything up to the row stream, then the rows follow one
// by one; `complete` says whether the reply has been read to its end. Rows
// read can be held (a whole result, or a window of one) or printed and
// dropped, so a streamed result needs no more memory than one window.
struct ResultSet {
  ResultSet();
  ~ResultSet();
  ResultSet(const ResultSet&) = delete;
  ResultSet& operator=(const ResultSet&) = delete;

  bool ok = true;
  // Set once the reply was read to its end ("K" or "$"), or once its row
  // stream broke off (then `cut` is set as well).
  bool complete = false;
  // The row stream broke off on a failed read: the rows before the break
  // stand, and the connection was given up (every later request on it fails).
  bool cut = false;
  Connection* connection = nullptr;  // borrowed; the reply came from it
  // Rows received so far, the ones no longer held included.
  std::int32_t row_count = 0;
  std::int32_t column_count = 0;
  ColumnInfo* columns = nullptr;  // column_count of them, in result_pool
  const char* message = nullptr;  // last warning, error or fatal text, or null
  ReplyKind reply_kind = ReplyKind::none;
  std::int32_t inserted = 0;
  std::int32_t updated = 0;
  std::int32_t deleted = 0;
  MessageKind message_kind = MessageKind::none;
  // Where the reader keeps the texts of messages: `message` points into
  // message_text, and an "M" text stays in print_text only until it is
  // printed, so a stream of many messages needs no more memory than one.
  std::string message_text;
  std::string print_text;

  // Descriptors and message texts: they live as long as the result.
  ResultPool result_pool;
  // Received rows (cells, values and the row references): emptied at once by
  // drop_rows.
  ResultPool row_pool;
  // Per column: the width at which values are turned to host order, 0 when
  // they stay as received. Set by the reader with the descriptors.
  std::vector<std::int32_t> value_widths;

  // The held rows' references in blocks of 1000 (row i is in block i / 1000
  // at i % 1000), cut from row_pool.
  static constexpr std::size_t rows_per_block = 1000;
  std::vector<Row*> row_blocks;
  std::int32_t held_rows = 0;
  std::int32_t cursor = -1;  // index of the held row next_row returned last; -1 before the first

  // Keeps a row just received (it must stay valid as long as the result, or
  // until drop_rows when it lives in row_pool) as the next one, and counts it.
  void append_row(Row row);
  // Keeps a row that was already counted (one read_next_row returned).
  void hold_row(Row row);
  // The held row at an index below held_rows.
  Row row_at(std::int32_t index) const;
  // Forgets every held row and all row storage; row_count stays.
  void drop_rows();
};

// Reading operations. A column index outside 0..column_count-1 gives "", 0 or
// the empty name rather than reading outside the descriptors.
std::int32_t column_count(const ResultSet& r);
// Rows received (what a total reports); for a whole result also the rows held.
std::int32_t row_count(const ResultSet& r);
const char* column_name(const ResultSet& r, int column);
std::int32_t column_type(const ResultSet& r, int column);
std::int32_t column_size(const ResultSet& r, int column);
std::int32_t column_flags(const ResultSet& r, int column);
// The type table's name of the column's code; "" for unnamed or unknown codes.
const char* type_name_of(const ResultSet& r, int column);
// The next held row, or nullptr past the last one.
Row next_row(ResultSet& r);
void rewind_rows(ResultSet& r);
std::int32_t cell_length(Row row, int column);
const char* cell_data(Row row, int column);

}  // namespace client
