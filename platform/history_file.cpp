#include "platform/history_file.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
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

// Reads the whole file; nothing when it is missing or unreadable.
std::optional<std::string> read_whole(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    ssize_t r = ::read(fd, chunk, sizeof chunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      if (r < 0) return std::nullopt;
      return bytes;
    }
    bytes.append(chunk, static_cast<std::size_t>(r));
  }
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
  std::optional<std::string> bytes = read_whole(path_);
  if (!bytes) {
    count_ = 0;
    return entries;
  }
  if (parse(*bytes, entries) == Contents::foreign) {
    usable_ = false;
    return {};
  }
  if (entries.size() > limit_) {
    entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(limit_));
    rewrite(entries);
  }
  count_ = entries.size();
  return entries;
}

bool HistoryFile::append(std::string_view entry) {
  if (!usable_ || entry.empty() || entry.size() > max_history_entry) return false;
  // Owner only from the start: the entries are the user's SQL.
  int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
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
    std::optional<std::string> bytes = read_whole(path_);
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
