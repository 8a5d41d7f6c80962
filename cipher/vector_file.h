// cipher/vector_file.h - reading the keyed test vectors kept in cipher/testdata
// (lines of "NAME value...", "#" comments, and multi-line hex sections). Used by
// the cipher tests only; header-only so the library does not carry it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cipher::testdata {

inline std::filesystem::path path_of(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "testdata" / name;
}

// The non-empty, non-comment lines of a vector file.
inline std::vector<std::string> lines_of(const std::string& name) {
  std::ifstream in(path_of(name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::uint8_t> from_hex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The lines following the header line `header`, up to the next line that is
// not pure hex (or comma-separated 0x words).
inline std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& header) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != header) continue;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      if (lines[j].find_first_not_of("0123456789ABCDEFabcdefx, ") != std::string::npos) break;
      out.push_back(lines[j]);
    }
    break;
  }
  return out;
}

// The words of "0x...," lines.
inline std::vector<std::uint32_t> words_of(const std::vector<std::string>& lines) {
  std::vector<std::uint32_t> words;
  for (const std::string& line : lines) {
    std::istringstream in(line);
    for (std::string item; in >> item;) {
      if (!item.empty() && item.back() == ',') item.pop_back();
      words.push_back(static_cast<std::uint32_t>(std::stoul(item, nullptr, 16)));
    }
  }
  return words;
}

// The value after "NAME " on the first line that starts so.
inline std::string value_of(const std::vector<std::string>& lines, const std::string& name) {
  for (const std::string& line : lines) {
    if (line.rfind(name + " ", 0) == 0) return line.substr(name.size() + 1);
  }
  return {};
}

}  // namespace cipher::testdata
