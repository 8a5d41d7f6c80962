// The TLCP client handshake against hostile server bytes: records, handshake
// messages split or joined across records, certificates, key exchange,
// alerts, Finished, then application data under the negotiated keys.
//
// Randomness is fixed (fuzz/fixed_random.h) and restarted for every input, so
// the client random, the premaster secret and the SM2 encryption of it are the
// same each run. A server flight recorded against this client (the
// ntls_seed_maker program writes such seeds) therefore verifies here: its
// ServerKeyExchange signature covers our random, and its Finished and records
// are made with keys the replayed handshake derives again. Mutations from such
// a seed reach certificate parsing, the key exchange, the Finished check and
// the record layer after it.
//
// Input: one byte of options (the largest single read; 0 means 64 KiB), then
// the server's bytes.
#include <cstdint>
#include <memory>

#include "fuzz/fixed_random.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/ntls_memory_transport.h"
#include "ntls/session.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::install_fixed_openssl_random();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto context = std::make_shared<const ntls::Context>(ntls::Context::Role::client);
  fuzzing::restart_fixed_random();
  fuzzing::Input in(data, size);
  const std::uint8_t options = in.byte();
  const std::size_t max_read = options == 0 ? 65536 : options;
  fuzzing::NtlsMemoryTransport transport(in.rest(), max_read);
  ntls::Session session(context, transport);
  if (session.connect()) {
    // As the console does: the login goes out first, then replies are read.
    if (session.write("login", 5) != 5) return 0;
    char buffer[512];
    while (session.read(buffer, sizeof buffer) > 0) {
    }
  }
  return 0;
}
