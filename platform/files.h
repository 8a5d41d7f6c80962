// platform/files.h - file queries and directory walks.
#pragma once

#include <cstdint>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace platform {

struct FileClose {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};
using File = std::unique_ptr<std::FILE, FileClose>;

// fopen with the close handled; the mode is fopen's ("rb", "ab", ...).
File open_file(const std::string& path, const char* mode);

// Opens for reading and writing at offset 0 without truncating; a missing file
// is created with owner read and write permission only. Null on failure.
File open_for_update(const std::string& path);

// Appends to whatever file a path names at the time of each write. The file
// stays open between writes, and before each write one look at the path
// checks that it still names that file: a file removed, renamed or replaced
// meanwhile is left alone and the path is opened (created) again, exactly as
// if every write opened the path for appending and closed it, at the cost of
// one path look-up instead of an open and a close.
class AppendAtPath {
 public:
  explicit AppendAtPath(std::string path) : path_(std::move(path)) {}
  ~AppendAtPath();
  AppendAtPath(const AppendAtPath&) = delete;
  AppendAtPath& operator=(const AppendAtPath&) = delete;
  // False when the path cannot be opened or the bytes not all written.
  bool append(std::string_view bytes);
  const std::string& path() const { return path_; }

 private:
  void close();
  std::string path_;
  int fd_ = -1;
  std::uint64_t device_ = 0;
  std::uint64_t inode_ = 0;
};

// The position of an open file in bytes from its start, -1 when it cannot be
// told; and a move to `offset` bytes from the start, false when it fails. Both
// take offsets past 2 GiB.
std::int64_t file_position(std::FILE* file);
bool seek_file(std::FILE* file, std::int64_t offset);

// Size in bytes, or nothing when the path cannot be examined.
std::optional<std::int64_t> file_size(const std::string& path);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
bool file_exists(const std::string& path);

// `name` in the directory `dir` ("dir/name"; just `name` when `dir` is empty).
std::string path_in(const std::string& dir, const std::string& name);

// Creates a directory only its owner may use. Succeeds when it was made or
// the path was there already (whatever it names); the failure's reason is
// "cannot create PATH: " and the system's reason.
Status make_private_directory(const std::string& path);

enum class NewFile { created, exists };
// Creates an empty file that only its owner may use, whatever the umask; an
// existing file or link at the path is left alone (exists). The failure's
// reason is "cannot create PATH: " or, for a file that could not be made
// private (it is removed again), "cannot make PATH private: ", and the
// system's reason.
Result<NewFile> create_private_file(const std::string& path);

// Creates or empties a file, makes it owner-only whatever the umask, the
// directory's mode or the mode of a file left at the path, writes the bytes
// and waits for them to reach the disk. A link at the path is refused. The
// failure's reason is "cannot write PATH: " and the system's reason, empty
// when only the close failed.
Status write_private_file(const std::string& path, const std::string& bytes);

// Both false when the system refused.
bool remove_file(const std::string& path);
bool rename_file(const std::string& from, const std::string& to);

// Names (not paths) of the entries of a directory, "." and ".." left out, in
// the order the system lists them; nothing when it cannot be read.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Creates or empties a file and writes the bytes; false on failure.
bool write_file(const std::string& path, const std::string& bytes);

}  // namespace platform
