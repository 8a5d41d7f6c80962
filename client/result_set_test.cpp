#include "client/result_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace client {
namespace {

TEST(ResultPool, CutsSmallPiecesFromSharedBlocks) {
  ResultPool pool;
  char* a = pool.allocate(10);
  char* b = pool.allocate(5);
  EXPECT_EQ(b, a + 10);  // exactly the size asked, no alignment
  EXPECT_EQ(pool.block_count(), 1u);
  EXPECT_EQ(pool.dedicated_count(), 0u);
}

TEST(ResultPool, PiecesOf32KiBOrMoreGetTheirOwnBlock) {
  ResultPool pool;
  pool.allocate(32767);
  EXPECT_EQ(pool.block_count(), 1u);
  EXPECT_EQ(pool.dedicated_count(), 0u);
  char* big = pool.allocate(32768);
  EXPECT_EQ(pool.dedicated_count(), 1u);
  // The shared block is still current.
  char* next = pool.allocate(1);
  EXPECT_EQ(pool.block_count(), 1u);
  EXPECT_NE(next, big);
}

// A piece that does not fit goes aside while the block has more than a fifth
// (13107 bytes) free; with a fifth or less free a new block is chained.
TEST(ResultPool, KeepsABlockWithMoreThanAFifthFree) {
  struct Case {
    std::size_t used;  // of the first block before the piece
    std::size_t piece;
    std::size_t blocks, dedicated;
  };
  const Case cases[] = {
      {65536 - 13108, 20000, 1, 1},  // 13108 free: kept, piece dedicated
      {65536 - 13107, 20000, 2, 0},  // 13107 free: new block
      {65536 - 100, 101, 2, 0},
      {65536 - 100, 100, 1, 0},      // fits exactly
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.used);
    ResultPool pool;
    char* first = pool.allocate(30000);
    for (std::size_t used = 30000; used < c.used; used += 30000) {
      pool.allocate(std::min<std::size_t>(30000, c.used - used));
    }
    pool.allocate(c.piece);
    EXPECT_EQ(pool.block_count(), c.blocks);
    EXPECT_EQ(pool.dedicated_count(), c.dedicated);
    if (c.dedicated == 1) {
      // The first block is still current: the next small piece comes from it.
      EXPECT_EQ(pool.allocate(1), first + c.used);
    }
  }
}

// A large result: pieces from many blocks (separate ones, then carved from
// large areas) never overlap and keep their bytes.
TEST(ResultPool, ManyBlocksKeepTheirPieces) {
  ResultPool pool;
  std::vector<std::pair<char*, std::size_t>> pieces;
  for (std::size_t i = 0; i < 600; ++i) {
    const std::size_t n = 1000 + (i * 7919) % 31000;
    char* p = pool.allocate(n);
    std::memset(p, static_cast<int>(i & 0xff), n);
    pieces.emplace_back(p, n);
  }
  EXPECT_GT(pool.block_count(), ResultPool::separate_blocks + ResultPool::area_size / ResultPool::block_size);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const auto [p, n] = pieces[i];
    for (std::size_t k = 0; k < n; k += 97) ASSERT_EQ(static_cast<unsigned char>(p[k]), i & 0xff) << i;
  }
}

TEST(ResultPool, AlignedPiecesStartOn8Bytes) {
  ResultPool pool;
  pool.allocate(3);
  char* cells = pool.allocate_aligned(16);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(cells) % 8, 0u);
  // Near the end of a block: a piece that fits only without padding moves on.
  pool.allocate(30000);
  pool.allocate(30000);
  pool.allocate(5502);  // 10 bytes left, 2 of them padding
  char* late = pool.allocate_aligned(9);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(late) % 8, 0u);
  EXPECT_EQ(pool.block_count(), 2u);
}

Row fake_row(ResultSet& r, std::int64_t tag) {
  auto* cell = reinterpret_cast<Cell*>(r.result_pool.allocate_aligned(sizeof(Cell)));
  cell->length = tag;
  cell->data = "";
  return cell;
}

// Rows are kept in blocks of 1000 references; the walk must cross the block
// boundary without a gap or a repeat.
TEST(ResultSetRows, WalkAcrossReferenceBlocks) {
  for (int rows : {999, 1000, 1001, 2500}) {
    SCOPED_TRACE(rows);
    ResultSet r;
    r.column_count = 1;
    for (int i = 0; i < rows; ++i) r.append_row(fake_row(r, i + 1));
    EXPECT_EQ(r.row_blocks.size(), static_cast<std::size_t>((rows + 999) / 1000));
    for (int pass = 0; pass < 2; ++pass) {
      int seen = 0;
      while (Row row = next_row(r)) {
        ++seen;
        ASSERT_EQ(cell_length(row, 0), seen);
      }
      EXPECT_EQ(seen, rows);
      EXPECT_EQ(next_row(r), nullptr);  // stays past the end
      rewind_rows(r);
    }
  }
}

TEST(ResultSetColumns, OutOfRangeIndexesReadNothing) {
  ResultSet r;
  ColumnInfo columns[1] = {{"T.A", 5, 0, 2}};
  r.columns = columns;
  r.column_count = 1;
  EXPECT_STREQ(type_name_of(r, 0), "INTEGER");
  EXPECT_EQ(column_flags(r, 0), 2);
  for (int bad : {-1, 1}) {
    EXPECT_STREQ(column_name(r, bad), "");
    EXPECT_STREQ(type_name_of(r, bad), "");
    EXPECT_EQ(column_type(r, bad), 0);
  }
}

}  // namespace
}  // namespace client
