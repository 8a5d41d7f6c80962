// fuzz/fixed_random.h - a repeatable random source for the fuzz targets.
//
// A handshake or login whose secrets come from real randomness cannot be
// replayed: the server bytes that answer one run (a Finished, a signature over
// the client's random, a reply under the connection key) are wrong in the next
// one, so the fuzzer never gets past the first random value. Here every random
// byte comes from a counter-based generator that each run restarts, so a seed
// recorded from a real exchange replays exactly.
//
// Only fuzz programs include this. It replaces OpenSSL's generator for the
// whole process (RAND_bytes, RAND_priv_bytes and what SM2 draws through them).
// The state is per thread: a recording program may run the peer on another
// thread without moving this thread's stream.
#pragma once

#include <openssl/rand.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzzing {

inline thread_local std::uint64_t fixed_random_state = 0;

// Starts the calling thread's stream over.
inline void restart_fixed_random(std::uint64_t seed = 0x5eed) { fixed_random_state = seed; }

inline void fixed_random_fill(void* buffer, std::size_t n) {
  auto* p = static_cast<std::uint8_t*>(buffer);
  for (std::size_t i = 0; i < n; ++i) {
    // splitmix64, one output byte per step: plenty for making runs repeatable.
    std::uint64_t z = (fixed_random_state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    p[i] = static_cast<std::uint8_t>((z ^ (z >> 31)) >> 56);
  }
}

namespace detail {
inline int fixed_seed(const void*, int) { return 1; }
inline int fixed_bytes(unsigned char* buffer, int n) {
  if (n > 0) fixed_random_fill(buffer, static_cast<std::size_t>(n));
  return 1;
}
inline int fixed_add(const void*, int, double) { return 1; }
inline int fixed_status() { return 1; }
}  // namespace detail

// Makes OpenSSL draw from the fixed stream; call once, before any key work.
// (The method interface is deprecated in OpenSSL 3 but still consulted first
// by RAND_bytes_ex and RAND_priv_bytes_ex, which is all that is needed here.)
inline void install_fixed_openssl_random() {
  static const RAND_METHOD method = {detail::fixed_seed, detail::fixed_bytes, nullptr,
                                     detail::fixed_add,  detail::fixed_bytes, detail::fixed_status};
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
  if (RAND_set_rand_method(&method) != 1) std::abort();
#pragma clang diagnostic pop
}

}  // namespace fuzzing
