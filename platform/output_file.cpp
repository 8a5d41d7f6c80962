#include "platform/output_file.h"

#include <cstdio>
#include <utility>

#include "platform/files.h"

namespace platform {

namespace {

// Buffered by the C library: a dump writes one short cell at a time.
class SystemOutput final : public OutputFile {
 public:
  explicit SystemOutput(File file) : file_(std::move(file)) {}
  bool write(std::string_view bytes) override {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
  }
  bool seek(std::int64_t offset) override { return seek_file(file_.get(), offset); }
  bool close() override {
    if (!file_) return false;
    const bool flushed = std::fflush(file_.get()) == 0;
    return std::fclose(file_.release()) == 0 && flushed;
  }

 private:
  File file_;
};

OutputOpener& current_opener() {
  static OutputOpener opener;
  return opener;
}

}  // namespace

std::unique_ptr<OutputFile> open_system_output(const std::string& path, OutputMode mode) {
  File file = mode == OutputMode::replace ? open_file(path, "wb") : open_for_update(path);
  if (!file) return nullptr;
  return std::make_unique<SystemOutput>(std::move(file));
}

std::unique_ptr<OutputFile> open_output(const std::string& path, OutputMode mode) {
  const OutputOpener& opener = current_opener();
  return opener ? opener(path, mode) : open_system_output(path, mode);
}

ScopedOutputOpener::ScopedOutputOpener(OutputOpener opener) : previous_(std::move(current_opener())) {
  current_opener() = std::move(opener);
}

ScopedOutputOpener::~ScopedOutputOpener() { current_opener() = std::move(previous_); }

}  // namespace platform
