// The TLCP client handshake against hostile server bytes: records, handshake
// messages split or joined across records, certificates, key exchange,
// alerts, Finished. Once a handshake completes (it cannot verify here, so it
// should not), the rest is read as application data.
//
// Input: one byte of options (the largest single read), then the server's bytes.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_support.h"
#include "ntls/session.h"

namespace {

class MemoryTransport final : public ntls::Transport {
 public:
  MemoryTransport(std::string_view incoming, std::size_t max_read) : incoming_(incoming), max_read_(max_read) {}
  long send_some(const void*, std::size_t n) override { return static_cast<long>(n); }
  long recv_some(void* buffer, std::size_t n) override {
    const std::size_t take = std::min({n, max_read_, incoming_.size() - pos_});
    std::memcpy(buffer, incoming_.data() + pos_, take);
    pos_ += take;
    return static_cast<long>(take);
  }

 private:
  std::string_view incoming_;
  std::size_t max_read_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto context = std::make_shared<const ntls::Context>(ntls::Context::Role::client);
  fuzzing::Input in(data, size);
  const std::uint8_t options = in.byte();
  const std::size_t max_read = options == 0 ? 65536 : options;
  MemoryTransport transport(in.rest(), max_read);
  ntls::Session session(context, transport);
  if (session.connect()) {
    char buffer[512];
    while (session.read(buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
