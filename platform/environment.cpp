#include "platform/environment.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Closes a descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// The bytes lived in the process's environment block (or in the copy made by
// setenv); both are writable, and the block is what /proc shows.
void remove_environment_entry(const char* name) { ::unsetenv(name); }

std::optional<std::string> home_directory() {
  if (std::optional<std::string> home = environment_value("HOME")) return home;
  const passwd* entry = ::getpwuid(::getuid());
  if (entry == nullptr || entry->pw_dir == nullptr || *entry->pw_dir == '\0') return std::nullopt;
  return std::string(entry->pw_dir);
}

std::optional<std::string> own_file_path(std::string_view name) {
  std::optional<std::string> home = home_directory();
  if (!home) return std::nullopt;
  return *home + "/." + std::string(name);
}

const char* default_editor() { return "vi"; }

bool standard_input_is_terminal() { return ::isatty(STDIN_FILENO) != 0; }

void write_standard_error(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

PrivateFile read_private_file(const std::string& path, std::size_t max_size) {
  PrivateFile result;
  Descriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      result.status = PrivateFileStatus::missing;
    } else {
      result.status = PrivateFileStatus::unreadable;
      result.error = std::strerror(errno);
    }
    return result;
  }
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    result.status = PrivateFileStatus::unreadable;
    result.error = std::strerror(errno);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.status = PrivateFileStatus::not_regular;
    return result;
  }
  if (st.st_uid != ::geteuid()) {
    result.status = PrivateFileStatus::foreign;
    return result;
  }
  if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    result.status = PrivateFileStatus::shared;
    return result;
  }
  if (st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) > max_size) {
    result.status = PrivateFileStatus::too_large;
    return result;
  }
  // One buffer of the file's size: growing it would leave copies behind. A
  // file that grew since fstat is read up to that size.
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t r = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      result.status = PrivateFileStatus::unreadable;
      result.error = std::strerror(errno);
      wipe(bytes);
      return result;
    }
    if (r == 0) break;
    filled += static_cast<std::size_t>(r);
  }
  bytes.resize(filled);  // shrinking keeps the buffer: nothing is copied
  result.status = PrivateFileStatus::ok;
  result.contents = SecretText(std::move(bytes));
  return result;
}

}  // namespace platform
