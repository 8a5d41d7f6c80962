// present/sql_buffer.h - the statement being entered at the prompt, and the
// limits of what a line and a statement may hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace present {

inline constexpr std::size_t sql_buffer_size = 600000;
inline constexpr std::size_t max_line_length = 8191;
inline constexpr std::size_t max_first_word = 19;

// The statement being entered, or the last one entered (kept for "/" and c/old/new).
struct SqlBuffer {
  std::string text;          // at most sql_buffer_size - 1 bytes
  std::int32_t length = 0;   // stored length for the hand-over; 0 = count again from text
  std::int32_t lines = 0;    // lines of the pending statement; 0 when none is pending
  bool block = false;        // the statement ends only with a "/" line
  std::string first_word;    // of the most recent first line, at most 19 characters
};

}  // namespace present
