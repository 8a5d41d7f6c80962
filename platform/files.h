// platform/files.h - file queries and directory walks.
#pragma once

#include <cstdint>
#include <memory>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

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

// Size in bytes, or nothing when the path cannot be examined.
std::optional<std::int64_t> file_size(const std::string& path);
bool is_directory(const std::string& path);
bool file_exists(const std::string& path);

// Names (not paths) of the entries of a directory, "." and ".." left out, in
// the order the system lists them; nothing when it cannot be read.
std::optional<std::vector<std::string>> list_directory(const std::string& path);

// Reads a whole file; nothing when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Creates or empties a file and writes the bytes; false on failure.
bool write_file(const std::string& path, const std::string& bytes);

}  // namespace platform
