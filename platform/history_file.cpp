#include "platform/history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

constexpr std::string_view marker_line = "_vnconsole_history_v1_";

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(w));
  }
  return true;
}

// Opens the history file without waiting and without following it into
// anything but a regular file: a FIFO, a device or a directory planted at its
// path is refused, as is a file (or a link to one) another user owns or may
// write to. Sets `refusal` (and gives -1) for such a file; a missing file
// gives -1 with `refusal` empty.
int open_history(const std::string& path, int flags, std::string& refusal) {
  refusal.clear();
  struct stat link{};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
    refusal = "is a symbolic link owned by another user";
    return -1;
  }
  int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A FIFO without a reader refuses a non-blocking open for writing.
    if (errno == ENXIO) refusal = "is not a regular file";
    return -1;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    refusal = "cannot be examined";
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    refusal = "is not a regular file";
  } else if (st.st_uid != ::geteuid()) {
    refusal = "is owned by another user";
  } else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    refusal = "may be written by other users";
  }
  if (!refusal.empty()) {
    ::close(fd);
    return -1;
  }
  // A regular file: later reads and writes may wait as usual.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool read_at(int fd, std::string& bytes, off_t from, std::size_t n) {
  bytes.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, bytes.data() + got, n - got, from + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return false;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  bytes.resize(got);
  return true;
}

// Reads the file, or of a larger one its marker line and its last
// max_history_read bytes from the first line that starts in them (`cut` is
// then set). Nothing when it is missing, unreadable or refused.
std::optional<std::string> read_history(const std::string& path, std::string& refusal, bool& cut) {
  cut = false;
  int fd = open_history(path, O_RDONLY, refusal);
  if (fd < 0) return std::nullopt;
  struct stat st{};
  std::string bytes;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && static_cast<std::uint64_t>(st.st_size) <= max_history_read) {
    ok = read_at(fd, bytes, 0, static_cast<std::size_t>(st.st_size));
  } else if (ok) {
    std::string head;
    std::string tail;
    ok = read_at(fd, head, 0, marker_line.size() + 1) &&
         read_at(fd, tail, st.st_size - static_cast<off_t>(max_history_read), max_history_read);
    if (ok) {
      // The first line of the tail may have begun before it: it is dropped.
      const std::size_t first = tail.find('\n');
      bytes = head;
      if (head == std::string(marker_line) + "\n" && first != std::string::npos) bytes.append(tail, first + 1);
      cut = true;
    }
  }
  ::close(fd);
  if (!ok) return std::nullopt;
  return bytes;
}

enum class Contents { ours, foreign };

// Splits the file into its entries; a file that does not start with the
// marker line (and is not empty) is not a history file of ours.
Contents parse(std::string_view bytes, std::vector<std::string>& entries) {
  entries.clear();
  if (bytes.empty()) return Contents::ours;
  std::size_t end = bytes.find('\n');
  std::string_view first = bytes.substr(0, end);
  if (first != marker_line) return Contents::foreign;
  while (end != std::string_view::npos) {
    bytes.remove_prefix(end + 1);
    end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    if (!line.empty()) entries.push_back(decode_history_entry(line));
  }
  return Contents::ours;
}

}  // namespace

std::string encode_history_entry(std::string_view entry) {
  std::string line;
  line.reserve(entry.size() + 8);
  for (char c : entry) {
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      default: line.push_back(c); break;
    }
  }
  return line;
}

std::string decode_history_entry(std::string_view line) {
  std::string entry;
  entry.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      char next = line[i + 1];
      if (next == 'n' || next == 'r' || next == '\\') {
        entry.push_back(next == 'n' ? '\n' : next == 'r' ? '\r' : '\\');
        ++i;
        continue;
      }
    }
    entry.push_back(c);
  }
  return entry;
}

std::optional<std::string> history_file_path() {
  if (const char* chosen = std::getenv("VNCONSOLE_HISTFILE")) {
    if (*chosen == '\0') return std::nullopt;
    return std::string(chosen);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    const passwd* entry = ::getpwuid(::getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || *home == '\0') return std::nullopt;
  std::string path(home);
  if (path.back() != '/') path.push_back('/');
  return path + ".vnconsole_history";
}

HistoryFile::HistoryFile(std::string path, std::size_t limit) : path_(std::move(path)), limit_(limit) {}

std::vector<std::string> HistoryFile::load() {
  std::vector<std::string> entries;
  bool cut = false;
  std::optional<std::string> bytes = read_history(path_, refusal_, cut);
  if (!refusal_.empty()) {
    usable_ = false;
    return entries;
  }
  if (!bytes) {
    count_ = 0;
    return entries;
  }
  if (parse(*bytes, entries) == Contents::foreign) {
    usable_ = false;
    return {};
  }
  if (entries.size() > limit_ || cut) {
    if (entries.size() > limit_) entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit_));
    rewrite(entries);
  }
  count_ = entries.size();
  return entries;
}

bool HistoryFile::append(std::string_view entry) {
  if (!usable_ || entry.empty() || entry.size() > max_history_entry) return false;
  // Owner only from the start: the entries are the user's SQL.
  std::string refusal;
  int fd = open_history(path_, O_WRONLY | O_APPEND | O_CREAT, refusal);
  if (fd < 0) {
    if (!refusal.empty()) usable_ = false;
    return false;
  }
  struct stat st{};
  std::string record;
  if (::fstat(fd, &st) == 0 && st.st_size == 0) {
    record.append(marker_line);
    record.push_back('\n');
  }
  record += encode_history_entry(entry);
  record.push_back('\n');
  // One write on an O_APPEND file: entries of sessions running side by side
  // land whole, one after the other.
  bool ok = write_all(fd, record);
  ::close(fd);
  if (!ok) return false;
  if (++count_ > limit_) {
    std::vector<std::string> entries;
    std::string refusal;
    bool cut = false;
    std::optional<std::string> bytes = read_history(path_, refusal, cut);
    if (bytes && parse(*bytes, entries) == Contents::ours) {
      if (entries.size() > limit_) {
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit_));
        rewrite(entries);
      }
      count_ = entries.size();
    }
  }
  return true;
}

// Writes the entries to a new file beside the old one and puts it in its place,
// so that a failure half-way leaves the old file as it was. A history file that
// is a symbolic link stays one: the file it points to is replaced.
bool HistoryFile::rewrite(const std::vector<std::string>& entries) {
  std::string target = path_;
  if (char* real = ::realpath(path_.c_str(), nullptr)) {
    target = real;
    std::free(real);
  }
  std::string temporary = target + ".tmp" + std::to_string(::getpid());
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::string bytes(marker_line);
  bytes.push_back('\n');
  for (const std::string& entry : entries) {
    bytes += encode_history_entry(entry);
    bytes.push_back('\n');
  }
  bool ok = write_all(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(temporary.c_str(), target.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform
