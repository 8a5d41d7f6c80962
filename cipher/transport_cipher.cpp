#include "cipher/transport_cipher.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cipher/turing_tables.h"
#include "cipher/wipe.h"
#include "platform/byte_order.h"

namespace cipher {

namespace {

constexpr std::uint32_t rotl(std::uint32_t w, unsigned n) {
  n &= 31;
  return n == 0 ? w : (w << n) | (w >> (32 - n));
}

// Byte i of a word, byte 0 being the most significant.
constexpr std::uint32_t byte_of(std::uint32_t w, unsigned i) { return (w >> (24 - 8 * i)) & 0xFF; }

// The unkeyed transformation applied to each key word: every byte in turn goes
// through the S-box and stirs the other three through the Q-box.
std::uint32_t fixed_s(std::uint32_t w) {
  std::uint32_t x = turing_sbox[byte_of(w, 0)];
  w = ((w ^ turing_qbox[x]) & 0x00FFFFFF) | (x << 24);
  x = turing_sbox[byte_of(w, 1)];
  w = ((w ^ rotl(turing_qbox[x], 8)) & 0xFF00FFFF) | (x << 16);
  x = turing_sbox[byte_of(w, 2)];
  w = ((w ^ rotl(turing_qbox[x], 16)) & 0xFFFF00FF) | (x << 8);
  x = turing_sbox[byte_of(w, 3)];
  w = ((w ^ rotl(turing_qbox[x], 24)) & 0xFFFFFF00) | x;
  return w;
}

// The keyed S-box function with byte offset r.
inline std::uint32_t keyed_s(const TransportCipher& st, std::uint32_t w, unsigned r) {
  return st.s0[byte_of(w, r & 3)] ^ st.s1[byte_of(w, (r + 1) & 3)] ^ st.s2[byte_of(w, (r + 2) & 3)] ^
         st.s3[byte_of(w, (r + 3) & 3)];
}

// One keyed table: byte `lane` of every mixed key word chains through the S-box,
// and the Q-box words rotated by lane * 8 + i accumulate around it.
void keyed_table(TransportCipher& st, std::array<std::uint32_t, 256>& table, unsigned lane) {
  const std::uint32_t keep = ~(std::uint32_t{0xFF} << (24 - 8 * lane));
  for (unsigned j = 0; j < 256; ++j) {
    std::uint32_t k = j;
    std::uint32_t w = 0;
    for (unsigned i = 0; i < 8; ++i) {
      k = turing_sbox[byte_of(st.mixed_key[i], lane) ^ k];
      w ^= rotl(turing_qbox[k], i + 8 * lane);
    }
    table[j] = (w & keep) | (k << (24 - 8 * lane));
  }
}

// Register slot holding R[i] when R[0] is in slot z; all compile-time.
template <int Z, int I>
constexpr int slot = (Z + I) % register_words;

// One register step with R[0] in slot Z: the new word replaces R[0] and becomes
// R[16]; R[0] is then in slot Z + 1.
template <int Z>
[[gnu::always_inline]] inline void step(std::uint32_t* r) {
  const std::uint32_t old = r[slot<Z, 0>];
  r[slot<Z, 0>] = r[slot<Z, 15>] ^ r[slot<Z, 4>] ^ (old << 8) ^ turing_multab[old >> 24];
}

// One output cycle with R[0] in slot Z: five register steps and 20 bytes of
// keystream. The five words are taken, S-boxed, mixed and whitened exactly as the
// published cipher does; only the register is addressed through moving slots.
template <int Z>
[[gnu::always_inline]] inline void output_cycle(const TransportCipher& st, std::uint32_t* r, std::uint8_t* out) {
  step<Z>(r);
  constexpr int z = Z + 1;
  std::uint32_t a = r[slot<z, 16>], b = r[slot<z, 13>], c = r[slot<z, 6>], d = r[slot<z, 1>],
                e = r[slot<z, 0>];
  e += a + b + c + d;
  a += e;
  b += e;
  c += e;
  d += e;
  a = keyed_s(st, a, 0);
  b = keyed_s(st, b, 1);
  c = keyed_s(st, c, 2);
  d = keyed_s(st, d, 3);
  e = keyed_s(st, e, 0);
  e += a + b + c + d;
  a += e;
  b += e;
  c += e;
  d += e;
  step<(z + 0) % register_words>(r);
  step<(z + 1) % register_words>(r);
  step<(z + 2) % register_words>(r);
  constexpr int w = z + 3;
  a += r[slot<w, 14>];
  b += r[slot<w, 12>];
  c += r[slot<w, 8>];
  d += r[slot<w, 1>];
  e += r[slot<w, 0>];
  platform::store_be32(out, a);
  platform::store_be32(out + 4, b);
  platform::store_be32(out + 8, c);
  platform::store_be32(out + 12, d);
  platform::store_be32(out + 16, e);
  step<w % register_words>(r);
}

// The 17 cycles of a block laid out in sequence. A block steps the register 85
// times, a multiple of 17, so R[0] is back in slot 0 afterwards.
template <std::size_t... Cycle>
inline void seventeen_cycles(const TransportCipher& st, std::uint32_t* r, std::uint8_t* out,
                             std::index_sequence<Cycle...>) {
  (output_cycle<static_cast<int>((Cycle * 5) % register_words)>(st, r, out + 20 * Cycle), ...);
}

// Makes the current block the keystream of the next 3400 positions.
void spread_block(TransportCipher& st) {
  for (int i = 0; i < keystream_refill_at; i += static_cast<int>(keystream_block_size)) {
    std::memcpy(st.span.data() + i, st.block.data(), keystream_block_size);
  }
}

// p[i] ^= k[i] for n bytes, in wide unaligned pieces. Built for AVX2 as well
// where the processor has it (the choice is made once, at load time).
// Not under ThreadSanitizer: GCC instruments the choosing function too, and
// it runs while the program is being loaded, before the sanitizer is ready.
// The choice needs the loader's indirect functions, which only ELF has.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__) && \
    defined(__ELF__)
__attribute__((target_clones("avx2", "default")))
#endif
void xor_bytes(std::uint8_t* p, const std::uint8_t* k, std::size_t n) {
  typedef std::uint8_t Wide __attribute__((vector_size(32)));
  constexpr std::size_t w = sizeof(Wide);
  std::size_t i = 0;
  for (; i + 4 * w <= n; i += 4 * w) {
    Wide a0, a1, a2, a3, b0, b1, b2, b3;
    std::memcpy(&a0, p + i, w);
    std::memcpy(&a1, p + i + w, w);
    std::memcpy(&a2, p + i + 2 * w, w);
    std::memcpy(&a3, p + i + 3 * w, w);
    std::memcpy(&b0, k + i, w);
    std::memcpy(&b1, k + i + w, w);
    std::memcpy(&b2, k + i + 2 * w, w);
    std::memcpy(&b3, k + i + 3 * w, w);
    a0 ^= b0;
    a1 ^= b1;
    a2 ^= b2;
    a3 ^= b3;
    std::memcpy(p + i, &a0, w);
    std::memcpy(p + i + w, &a1, w);
    std::memcpy(p + i + 2 * w, &a2, w);
    std::memcpy(p + i + 3 * w, &a3, w);
  }
  for (; i + w <= n; i += w) {
    Wide a, b;
    std::memcpy(&a, p + i, w);
    std::memcpy(&b, k + i, w);
    a ^= b;
    std::memcpy(p + i, &a, w);
  }
  for (; i < n; ++i) p[i] ^= k[i];
}

}  // namespace

TransportCipher::~TransportCipher() { wipe(this, sizeof *this); }

void mix_words(std::uint32_t* words, std::size_t n) {
  if (n == 0) return;
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; ++i) sum += words[i];
  words[n - 1] += sum;
  for (std::size_t i = 0; i + 1 < n; ++i) words[i] += words[n - 1];
}

void cipher_load_key(TransportCipher& st, const std::uint8_t* key) {
  st.key_length = 8;
  for (int i = 0; i < 8; ++i) st.mixed_key[i] = fixed_s(platform::load_be32(key + 4 * i));
  mix_words(st.mixed_key.data(), st.mixed_key.size());
  keyed_table(st, st.s0, 0);
  keyed_table(st, st.s1, 1);
  keyed_table(st, st.s2, 2);
  keyed_table(st, st.s3, 3);
}

void cipher_load_iv(TransportCipher& st) {
  std::uint32_t* r = st.reg.data();
  for (int i = 0; i < 8; ++i) r[i] = st.mixed_key[i];
  r[8] = (static_cast<std::uint32_t>(st.key_length) | 0x102030) << 4;
  for (int i = 9; i < register_words; ++i) r[i] = keyed_s(st, r[i - 9] + r[i - 1], 0);
  mix_words(r, register_words);
  st.start = 0;
}

void cipher_generate_block(TransportCipher& st, std::uint8_t* out) {
  // The cycles address the register relative to slot 0; a state is always at
  // start 0 between blocks, since a block makes a whole number of turns.
  seventeen_cycles(st, st.reg.data(), out, std::make_index_sequence<register_words>{});
}

void transport_cipher_init(TransportCipher& state, const std::uint8_t* key) {
  cipher_load_key(state, key);
  cipher_load_iv(state);
  cipher_generate_block(state, state.block.data());
  spread_block(state);
  state.position = 0;
}

// Runs never cross a refill, so each is one contiguous stretch of `span`.
void apply_keystream(TransportCipher& st, std::uint8_t* p, std::size_t n) {
  // Markers and integers come a few bytes at a time: keep them off the wide path.
  const std::size_t start = static_cast<std::size_t>(st.position);
  if (n < 32 && start + n < static_cast<std::size_t>(keystream_refill_at)) {
    const std::uint8_t* k = st.span.data() + start;
    for (std::size_t i = 0; i < n; ++i) p[i] ^= k[i];
    st.position += static_cast<std::int32_t>(n);
    return;
  }
  while (n > 0) {
    const std::size_t at = static_cast<std::size_t>(st.position);
    const std::size_t run = std::min(n, static_cast<std::size_t>(keystream_refill_at) - at);
    xor_bytes(p, st.span.data() + at, run);
    p += run;
    n -= run;
    st.position += static_cast<std::int32_t>(run);
    if (st.position == keystream_refill_at) {
      cipher_generate_block(st, st.block.data());
      spread_block(st);
      st.position = 0;
    }
  }
}


}  // namespace cipher
