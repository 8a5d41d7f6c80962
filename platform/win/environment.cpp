// Windows: the same variables through the C runtime (which keeps the process's
// environment block in step), the profile folder as the home, and private
// files without owner or mode checks: Windows keeps no owner-only modes, so a
// password file is read as any file the user can open.
#include "platform/environment.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::_close(fd);
  }
};

}  // namespace

// An empty value removes the variable from the runtime's copy and from the
// block that programs started later inherit.
void remove_environment_entry(const char* name) { ::_putenv_s(name, ""); }

std::optional<std::string> home_directory() {
  if (std::optional<std::string> home = environment_value("HOME")) return home;
  if (std::optional<std::string> profile = environment_value("USERPROFILE")) return profile;
  std::optional<std::string> drive = environment_value("HOMEDRIVE");
  std::optional<std::string> path = environment_value("HOMEPATH");
  if (drive && path) return *drive + *path;
  return std::nullopt;
}

std::optional<std::string> own_file_path(std::string_view name) {
  std::optional<std::string> folder = environment_value("APPDATA");
  if (!folder) return std::nullopt;
  return *folder + "\\vnconsole\\" + std::string(name);
}

const char* default_editor() { return "notepad"; }

// The console itself: the NUL device passes _isatty but takes no console mode.
bool standard_input_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

void write_standard_error(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const unsigned part = n > (1u << 30) ? (1u << 30) : static_cast<unsigned>(n);
    const int w = ::_write(2, p, part);
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

PrivateFile read_private_file(const std::string& path, std::size_t max_size) {
  PrivateFile result;
  Descriptor file{::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT)};
  if (file.fd < 0) {
    struct _stat64 named {};
    if (errno == EACCES && ::_stat64(path.c_str(), &named) == 0 && (named.st_mode & _S_IFMT) == _S_IFDIR) {
      result.status = PrivateFileStatus::not_regular;  // Windows opens no folder as a file
    } else if (errno == ENOENT || errno == ENOTDIR) {
      result.status = PrivateFileStatus::missing;
    } else {
      result.status = PrivateFileStatus::unreadable;
      result.error = std::strerror(errno);
    }
    return result;
  }
  struct _stat64 st {};
  if (::_fstat64(file.fd, &st) != 0) {
    result.status = PrivateFileStatus::unreadable;
    result.error = std::strerror(errno);
    return result;
  }
  if ((st.st_mode & _S_IFMT) != _S_IFREG) {
    result.status = PrivateFileStatus::not_regular;
    return result;
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size) {
    result.status = PrivateFileStatus::too_large;
    return result;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const int r = ::_read(file.fd, bytes.data() + filled, static_cast<unsigned>(bytes.size() - filled));
    if (r < 0) {
      result.status = PrivateFileStatus::unreadable;
      result.error = std::strerror(errno);
      wipe(bytes);
      return result;
    }
    if (r == 0) break;
    filled += static_cast<std::size_t>(r);
  }
  bytes.resize(filled);
  result.status = PrivateFileStatus::ok;
  result.contents = SecretText(std::move(bytes));
  return result;
}

}  // namespace platform
