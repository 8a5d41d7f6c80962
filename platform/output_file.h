// platform/output_file.h - files the console writes its results into (an
// export, a dump), behind a seam: a test puts in its own opener to make the
// open or any write fail, as a full disk or a lost device would.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // False when not all the bytes were taken (the file system refused them).
  virtual bool write(std::string_view bytes) = 0;
  // Moves to `offset` bytes from the start (offsets past 2 GiB too).
  virtual bool seek(std::int64_t offset) = 0;
  // Writes out what is still buffered and closes the file; false when any of
  // it did not reach the file. Called once; a file dropped without it is
  // closed all the same, its failure unreported.
  virtual bool close() = 0;
};

enum class OutputMode {
  replace,  // created or emptied
  update,   // not truncated, written from offset 0; a new file is owner-only
};

// Opens a file for writing; null when it cannot be opened.
std::unique_ptr<OutputFile> open_output(const std::string& path, OutputMode mode);

using OutputOpener = std::function<std::unique_ptr<OutputFile>(const std::string& path, OutputMode mode)>;

// For tests: open_output goes through `opener` while this lives (scopes nest).
class ScopedOutputOpener {
 public:
  explicit ScopedOutputOpener(OutputOpener opener);
  ~ScopedOutputOpener();
  ScopedOutputOpener(const ScopedOutputOpener&) = delete;
  ScopedOutputOpener& operator=(const ScopedOutputOpener&) = delete;

 private:
  OutputOpener previous_;
};

// The system's own file, for an opener that wraps it.
std::unique_ptr<OutputFile> open_system_output(const std::string& path, OutputMode mode);

}  // namespace platform
