// Windows: the C runtime's descriptors, opened in binary mode and not inherited
// by the programs the console starts; directories through FindFirstFile.
#include "platform/files.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <direct.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {

File open_for_update(const std::string& path) {
  // Windows has no owner-only mode: the file takes its folder's permissions.
  const int fd = ::_open(path.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  File f(::_fdopen(fd, "r+b"));
  if (!f) ::_close(fd);
  return f;
}

// Files have no inode to compare here: every append opens the path, writes and
// closes, which is what the POSIX side's check stands in for.
AppendAtPath::~AppendAtPath() { close(); }

void AppendAtPath::close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

bool AppendAtPath::append(std::string_view bytes) {
  fd_ = ::_open(path_.c_str(), _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd_ < 0) return false;
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  bool written = true;
  while (n > 0) {
    const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int w = ::_write(fd_, p, part);
    if (w <= 0) {
      written = false;
      break;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  close();
  return written;
}

std::int64_t file_position(std::FILE* file) { return static_cast<std::int64_t>(::_ftelli64(file)); }

bool seek_file(std::FILE* file, std::int64_t offset) { return ::_fseeki64(file, offset, SEEK_SET) == 0; }

std::optional<std::int64_t> file_size(const std::string& path) {
  struct _stat64 st {};
  if (::_stat64(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

bool is_directory(const std::string& path) {
  struct _stat64 st {};
  return ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFDIR;
}

bool file_exists(const std::string& path) {
  struct _stat64 st {};
  return ::_stat64(path.c_str(), &st) == 0;
}

std::optional<std::vector<std::string>> list_directory(const std::string& path) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAA entry;
  HANDLE search = FindFirstFileA(pattern.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) {
    // An empty folder still has "." and ".."; no match at all means no folder.
    return std::nullopt;
  }
  std::vector<std::string> names;
  do {
    std::string name = entry.cFileName;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  } while (FindNextFileA(search, &entry));
  FindClose(search);
  return names;
}

bool is_regular_file(const std::string& path) {
  struct _stat64 st {};
  return ::_stat64(path.c_str(), &st) == 0 && (st.st_mode & _S_IFMT) == _S_IFREG;
}

std::string path_in(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' || dir.back() == '\\' ? dir + name : dir + "/" + name;
}

// Windows keeps no owner-only modes: "private" is the folder's permissions.
Status make_private_directory(const std::string& path) {
  if (::_mkdir(path.c_str()) == 0 || errno == EEXIST) return {};
  return Status::failure("cannot create " + path + ": " + std::strerror(errno));
}

Result<NewFile> create_private_file(const std::string& path) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) {
    if (errno == EEXIST) return NewFile::exists;
    return Result<NewFile>::failure("cannot create " + path + ": " + std::strerror(errno));
  }
  ::_close(fd);
  return NewFile::created;
}

Status write_private_file(const std::string& path, const std::string& bytes) {
  const int fd = ::_open(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd < 0) return Status::failure("cannot write " + path + ": " + std::strerror(errno));
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const std::size_t left = bytes.size() - done;
    const int w = ::_write(fd, bytes.data() + done, left > (1u << 30) ? (1u << 30) : static_cast<unsigned>(left));
    ok = w > 0;
    if (ok) done += static_cast<std::size_t>(w);
  }
  ok = ok && ::_commit(fd) == 0;
  Status written;
  if (!ok) written = Status::failure("cannot write " + path + ": " + std::strerror(errno));
  if (::_close(fd) != 0 && written) written = Status::failure("");
  return written;
}

// Windows' rename does not replace a file: MoveFileEx does, as POSIX rename.
bool rename_file(const std::string& from, const std::string& to) {
  return MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

}  // namespace platform
