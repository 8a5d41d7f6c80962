// server/stream_load.cpp - LOAD ... FROM STREAM: record chunks into a table.
#include "server/stream_load.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "server/databases.h"
#include "server/memory_budget.h"
#include "server/options.h"
#include "server/replies.h"
#include "server/session_stream.h"
#include "server/stream_load_statement.h"
#include "wire/codes.h"

namespace server {
namespace {

// Largest chunk a client may send: its record area is 16 MiB; the margin is
// for clients with a larger one. Beyond this the stream cannot be trusted.
constexpr std::int64_t max_chunk_bytes = 64 << 20;

// The load's changes live in one savepoint, inside the session's transaction
// when one is open and in a transaction of the load's own otherwise. A load
// that ends without finish() (a fatal error, the client gone) leaves nothing.
class LoadTransaction {
 public:
  LoadTransaction(sqlite3* db, bool auto_commit) : db_(db), auto_commit_(auto_commit) {}
  ~LoadTransaction() {
    if (started_) undo();
  }
  platform::Status begin() {
    own_ = sqlite3_get_autocommit(db_) != 0;
    if (own_) {
      if (platform::Status begun = exec_sql(db_, "BEGIN"); !begun) return begun;
    }
    if (platform::Status saved = exec_sql(db_, "SAVEPOINT vn_stream_load"); !saved) {
      if (!own_) return saved;
      // As before: the rollback's own failure, if any, is the reason told.
      platform::Status rolled_back = exec_sql(db_, "ROLLBACK");
      return rolled_back ? saved : rolled_back;
    }
    started_ = true;
    return {};
  }
  // Keeps the changes; with auto-commit on, a transaction of the load's own is
  // committed, otherwise the session's transaction stays open as after any
  // statement.
  platform::Status finish() {
    started_ = false;
    platform::Status kept = exec_sql(db_, "RELEASE vn_stream_load");
    if (kept && own_ && auto_commit_) kept = exec_sql(db_, "COMMIT");
    if (!kept) undo_all();
    return kept;
  }
  void undo() {
    started_ = false;
    (void)exec_sql(db_, "ROLLBACK TO vn_stream_load");
    (void)exec_sql(db_, "RELEASE vn_stream_load");
    if (own_ && auto_commit_) (void)exec_sql(db_, "ROLLBACK");
  }

 private:
  void undo_all() {
    if (own_ && !sqlite3_get_autocommit(db_)) (void)exec_sql(db_, "ROLLBACK");
  }
  sqlite3* db_;
  bool auto_commit_;
  bool own_ = false;
  bool started_ = false;
};

// Sets a per-connection pragma for the load and puts the old value back.
class PragmaOverride {
 public:
  PragmaOverride(sqlite3* db, const char* name, const char* value) : db_(db), name_(name) {
    const std::string query = "PRAGMA " + name_;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, query.c_str(), -1, &raw, nullptr) == SQLITE_OK && sqlite3_step(raw) == SQLITE_ROW) {
      old_ = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    }
    sqlite3_finalize(raw);
    if (!old_.empty()) (void)exec_sql(db_, ("PRAGMA " + name_ + "=" + value).c_str());
  }
  ~PragmaOverride() { restore(); }
  void restore() {
    if (old_.empty()) return;
    (void)exec_sql(db_, ("PRAGMA " + name_ + "=" + old_).c_str());
    old_.clear();
  }

 private:
  sqlite3* db_;
  std::string name_;
  std::string old_;
};

void refuse(SessionStream& stream, const std::string& text) {
  // The client reads one more byte after the message.
  send_text(stream, wire::reply::error, text);
  send_end(stream);
  stream.flush();
}

// Inserts the records of the chunks. Rows go in groups of several per INSERT
// (a statement's fixed cost is most of a narrow row's cost); a group that
// hits a bad row is retried row by row so only that row is refused. Values
// are bound in place: they point into the chunk, which outlives every step.
class Inserter {
 public:
  Inserter(SessionStream& stream, sqlite3* db, int columns, char terminator)
      : stream_(stream), db_(db), columns_(columns), terminator_(terminator) {}

  // Prepares the one-row and the group statements.
  platform::Status prepare(const std::string& quoted_table);
  // Inserts the records of one chunk's block; a bad record is answered with
  // "W". Fails on a fatal error.
  platform::Status insert_block(const char* block, std::size_t size, std::uint32_t count);

 private:
  struct Value {
    const char* bytes;
    int length;  // -1: NULL
  };
  platform::Status add_record(const char* p, std::size_t n);
  platform::Status insert_group();
  platform::Status insert_one(std::size_t row);
  void warn(std::uint64_t record, const std::string& reason) {
    send_text(stream_, wire::reply::warning, "record " + std::to_string(record) + ": " + reason);
  }

  SessionStream& stream_;
  sqlite3* db_;
  const int columns_;
  const char terminator_;
  StmtHandle one_;
  StmtHandle group_;
  std::size_t group_rows_ = 1;
  std::vector<Value> values_;           // the pending rows, columns_ values each
  std::vector<std::uint64_t> numbers_;  // their record numbers
  std::uint64_t records_ = 0;
};

platform::Status Inserter::prepare(const std::string& quoted_table) {
  auto make = [&](std::size_t rows, StmtHandle& into) -> platform::Status {
    std::string sql = "INSERT INTO " + quoted_table + " VALUES ";
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r == 0 ? "(" : ",(";
      for (int i = 0; i < columns_; ++i) sql += i == 0 ? "?" : ",?";
      sql += ")";
    }
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      return platform::Status::failure(sqlite3_errmsg(db_));
    }
    into.reset(raw);
    return {};
  };
  if (platform::Status made = make(1, one_); !made) return made;
  const int max_variables = sqlite3_limit(db_, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
  group_rows_ = columns_ > 0 ? std::min<std::size_t>(64, static_cast<std::size_t>(max_variables / columns_)) : 1;
  if (group_rows_ > 1) {
    if (platform::Status made = make(group_rows_, group_); !made) return made;
  }
  values_.reserve(group_rows_ * static_cast<std::size_t>(columns_));
  return {};
}

platform::Status Inserter::insert_block(const char* block, std::size_t size, std::uint32_t count) {
  std::size_t at = 0;
  platform::Status ok;
  for (std::uint32_t i = 0; i < count && ok; ++i) {
    if (size - at < 4 || platform::load_be32(block + at) > size - at - 4) {
      ok = platform::Status::failure("record " + std::to_string(records_ + 1) + ": runs past the end of its chunk");
      break;
    }
    std::size_t n = platform::load_be32(block + at);
    ok = add_record(block + at + 4, n);
    at += 4 + n;
  }
  if (ok && at != size) ok = platform::Status::failure("a chunk is longer than its records");
  // Rows short of a whole group, row by row: the block's bytes go after this.
  for (std::size_t r = 0; ok && r < numbers_.size(); ++r) ok = insert_one(r);
  values_.clear();
  numbers_.clear();
  return ok;
}

platform::Status Inserter::add_record(const char* p, std::size_t n) {
  ++records_;
  // Every field ends at the terminator; a record without one at its end has
  // its last field closed by the record's end.
  const std::size_t first = values_.size();
  const char* end = p + n;
  int fields = 0;
  for (const char* start = p; start < end;) {
    const char* stop = static_cast<const char*>(std::memchr(start, terminator_, static_cast<std::size_t>(end - start)));
    if (stop == nullptr) stop = end;
    if (++fields <= columns_) {
      // An empty field is NULL, as in other bulk loaders.
      values_.push_back({start, stop == start ? -1 : static_cast<int>(stop - start)});
    }
    start = stop + 1;
  }
  if (fields != columns_) {
    values_.resize(first);
    warn(records_, std::to_string(fields) + " fields for " + std::to_string(columns_) + " columns");
    return {};
  }
  numbers_.push_back(records_);
  if (group_rows_ > 1 && numbers_.size() == group_rows_) {
    if (platform::Status inserted = insert_group(); !inserted) return inserted;
    values_.clear();
    numbers_.clear();
  }
  return {};
}

platform::Status Inserter::insert_group() {
  sqlite3_stmt* stmt = group_.get();
  for (std::size_t i = 0; i < values_.size(); ++i) {
    const Value& v = values_[i];
    if (v.length < 0) {
      sqlite3_bind_null(stmt, static_cast<int>(i + 1));
    } else {
      sqlite3_bind_text(stmt, static_cast<int>(i + 1), v.bytes, v.length, SQLITE_STATIC);
    }
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) return {};
  // The group was undone as a whole; row by row finds the row at fault.
  for (std::size_t r = 0; r < numbers_.size(); ++r) {
    if (platform::Status inserted = insert_one(r); !inserted) return inserted;
  }
  return {};
}

platform::Status Inserter::insert_one(std::size_t row) {
  sqlite3_stmt* stmt = one_.get();
  const Value* v = values_.data() + row * static_cast<std::size_t>(columns_);
  for (int i = 0; i < columns_; ++i) {
    if (v[i].length < 0) {
      sqlite3_bind_null(stmt, i + 1);
    } else {
      sqlite3_bind_text(stmt, i + 1, v[i].bytes, v[i].length, SQLITE_STATIC);
    }
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  if (rc == SQLITE_DONE) return {};
  const int primary = rc & 0xff;
  if (primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH || primary == SQLITE_TOOBIG) {
    warn(numbers_[row], sqlite3_errmsg(db_));
    return {};
  }
  return platform::Status::failure("record " + std::to_string(numbers_[row]) + ": " + sqlite3_errmsg(db_));
}

// The table's column count. Fails for a table that cannot be read, or one
// that holds rows under mode insert.
platform::Result<int> target_columns(sqlite3* db, const LoadStatement& load) {
  auto prepare = [&](const std::string& sql) {
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr);
    return StmtHandle(raw);
  };
  StmtHandle probe = prepare("SELECT * FROM " + load.quoted_table + " LIMIT 0");
  if (!probe) return platform::Status::failure(sqlite3_errmsg(db));
  const int columns = sqlite3_column_count(probe.get());
  probe.reset();
  if (load.kind != LoadKind::insert) return columns;
  // Mode insert loads into an empty table only; append and replace are the
  // modes for a table that already holds rows.
  StmtHandle any = prepare("SELECT 1 FROM " + load.quoted_table + " LIMIT 1");
  if (!any) return platform::Status::failure(sqlite3_errmsg(db));
  const int rc = sqlite3_step(any.get());
  if (rc == SQLITE_ROW) {
    return platform::Status::failure("Table " + load.table + " is not empty: load it with mode append or replace");
  }
  if (rc != SQLITE_DONE) return platform::Status::failure(sqlite3_errmsg(db));
  return columns;
}

// Opens the load's transaction and, under mode replace, empties the table; a
// failure changes nothing.
platform::Status begin_load(sqlite3* db, const LoadStatement& load, LoadTransaction& transaction) {
  if (platform::Status begun = transaction.begin(); !begun) return begun;
  if (load.kind == LoadKind::replace) {
    const std::string wipe = "DELETE FROM " + load.quoted_table;
    if (platform::Status wiped = exec_sql(db, wipe.c_str()); !wiped) {
      transaction.undo();
      return wiped;
    }
  }
  return {};
}

// Accepted: any status byte but "E"; then the start word and its answer.
void accept_load(SessionStream& stream) {
  stream.put_byte(wire::reply::end);
  stream.flush();
  char start[wire::load_start_word_size];
  stream.read_exact(start, sizeof start);
  const char start_answer[wire::load_start_word_size] = {};
  stream.put(start_answer, sizeof start_answer);
  stream.flush();
}

// The bytes of a chunk as they arrive, and the share of the session's memory
// held for the largest chunk so far, given back when the load ends.
struct ChunkBuffer {
  explicit ChunkBuffer(SessionMemory* session_memory) : memory(session_memory) {}
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;
  ~ChunkBuffer() {
    if (memory) memory->give_back(held);
  }
  // False when a chunk of `size` bytes does not fit in the session's share.
  bool hold(std::int64_t size) {
    if (!memory || size <= held) return true;
    if (!memory->take(size - held)) return false;
    held = size;
    return true;
  }

  SessionMemory* memory;  // null: not counted
  std::int64_t held = 0;
  std::string bytes;
};

// Reads the record chunks up to the end marker and inserts their records.
// A fatal error is answered with "E" and undoes the load, setting `failed`;
// the rest is then read and dropped. False when the framing cannot be right:
// the stream is out of step and the session ends (the load's changes are
// undone with the transaction).
bool receive_chunks(SessionStream& stream, ChunkBuffer& chunk, Inserter& inserter, LoadTransaction& transaction,
                    bool& failed) {
  for (;;) {
    const std::int32_t count = stream.read_int32();
    if (count == 0) return true;  // the end marker
    const std::int32_t size = stream.read_int32();
    if (count < 0 || size < 0 || size > max_chunk_bytes || std::int64_t{count} * 4 > size) return false;
    if (!chunk.hold(size)) {
      stream.skip(static_cast<std::size_t>(size));
      if (failed) continue;
      failed = true;
      transaction.undo();
      send_text(stream, wire::reply::error,
                "a chunk of " + std::to_string(size) +
                    " bytes does not fit in this session's share of the server's memory budget (" +
                    MemoryBudget::mib_text(chunk.memory->budget().session_share()) + "); nothing was loaded");
      stream.flush();
      continue;
    }
    chunk.bytes.clear();
    stream.read_growing(chunk.bytes, static_cast<std::size_t>(size));
    if (failed) continue;
    if (platform::Status inserted =
            inserter.insert_block(chunk.bytes.data(), chunk.bytes.size(), static_cast<std::uint32_t>(count));
        !inserted) {
      failed = true;
      transaction.undo();
      send_text(stream, wire::reply::error, inserted.reason() + "; nothing was loaded");
    }
    stream.flush();
  }
}

// Keeps the loaded rows: REINDEX when the statement asks, then the end of the
// load's savepoint. A failure is answered with "E" and undoes the load.
void finish_load(SessionStream& stream, sqlite3* db, const LoadStatement& load, LoadTransaction& transaction) {
  if (load.reindex) {
    const std::string reindex = "REINDEX " + load.quoted_table;
    if (platform::Status reindexed = exec_sql(db, reindex.c_str()); !reindexed) {
      transaction.undo();
      send_text(stream, wire::reply::error, reindexed.reason() + "; nothing was loaded");
      return;
    }
  }
  platform::Status kept = transaction.finish();
  if (!kept) send_text(stream, wire::reply::error, kept.reason() + "; nothing was loaded");
}

}  // namespace

bool run_stream_load(StreamLoadContext& context, std::string_view statement) {
  SessionStream& stream = context.stream;
  sqlite3* db = context.db;
  platform::Result<LoadStatement> load = parse_load_statement(statement);
  if (!load) {
    refuse(stream, load.reason());
    return true;
  }
  platform::Result<int> columns = target_columns(db, *load);
  if (!columns) {
    refuse(stream, columns.reason());
    return true;
  }
  Inserter inserter(stream, db, *columns, load->field_terminator);
  LoadTransaction transaction(db, context.auto_commit);
  platform::Status ready = inserter.prepare(load->quoted_table);
  if (ready) ready = begin_load(db, *load, transaction);
  if (!ready) {
    refuse(stream, ready.reason());
    return true;
  }
  accept_load(stream);

  // The commit leaves the pages in the write-ahead log; copying them into the
  // database is left until the client has its answer (see below).
  PragmaOverride no_autocheckpoint(db, "wal_autocheckpoint", "0");
  ChunkBuffer chunk(context.memory);
  bool failed = false;
  if (!receive_chunks(stream, chunk, inserter, transaction, failed)) return false;
  if (!failed) finish_load(stream, db, *load, transaction);
  send_end(stream);
  stream.flush();
  no_autocheckpoint.restore();
  // A large load leaves a large log: fold it into the database now, while the
  // client is already free, instead of at the next commit of some statement.
  (void)exec_sql(db, "PRAGMA wal_checkpoint(PASSIVE)");
  return true;
}

}  // namespace server
