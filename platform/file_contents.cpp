// The files' calls that go through the C library's streams, the same on every
// host; the rest is the host's files.cpp.
#include "platform/files.h"

#include <cstdio>

namespace platform {

File open_file(const std::string& path, const char* mode) { return File(std::fopen(path.c_str(), mode)); }

bool remove_file(const std::string& path) { return std::remove(path.c_str()) == 0; }

std::optional<std::string> read_file(const std::string& path) {
  File f = open_file(path, "rb");
  if (!f) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) bytes.append(chunk, n);
  if (std::ferror(f.get())) return std::nullopt;
  return bytes;
}

bool write_file(const std::string& path, const std::string& bytes) {
  File f = open_file(path, "wb");
  if (!f) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) return false;
  return std::fflush(f.get()) == 0;
}

}  // namespace platform
