#include "ntls/sm4_fast.h"

#include <openssl/crypto.h>

#include <cstring>

#include "platform/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VN_SM4_AESNI 1
#endif

namespace ntls {

namespace {

constexpr std::uint8_t sbox[256] = {
    0xd6, 0x90, 0xe9, 0xfe, 0xcc, 0xe1, 0x3d, 0xb7, 0x16, 0xb6, 0x14, 0xc2, 0x28, 0xfb, 0x2c, 0x05,
    0x2b, 0x67, 0x9a, 0x76, 0x2a, 0xbe, 0x04, 0xc3, 0xaa, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9c, 0x42, 0x50, 0xf4, 0x91, 0xef, 0x98, 0x7a, 0x33, 0x54, 0x0b, 0x43, 0xed, 0xcf, 0xac, 0x62,
    0xe4, 0xb3, 0x1c, 0xa9, 0xc9, 0x08, 0xe8, 0x95, 0x80, 0xdf, 0x94, 0xfa, 0x75, 0x8f, 0x3f, 0xa6,
    0x47, 0x07, 0xa7, 0xfc, 0xf3, 0x73, 0x17, 0xba, 0x83, 0x59, 0x3c, 0x19, 0xe6, 0x85, 0x4f, 0xa8,
    0x68, 0x6b, 0x81, 0xb2, 0x71, 0x64, 0xda, 0x8b, 0xf8, 0xeb, 0x0f, 0x4b, 0x70, 0x56, 0x9d, 0x35,
    0x1e, 0x24, 0x0e, 0x5e, 0x63, 0x58, 0xd1, 0xa2, 0x25, 0x22, 0x7c, 0x3b, 0x01, 0x21, 0x78, 0x87,
    0xd4, 0x00, 0x46, 0x57, 0x9f, 0xd3, 0x27, 0x52, 0x4c, 0x36, 0x02, 0xe7, 0xa0, 0xc4, 0xc8, 0x9e,
    0xea, 0xbf, 0x8a, 0xd2, 0x40, 0xc7, 0x38, 0xb5, 0xa3, 0xf7, 0xf2, 0xce, 0xf9, 0x61, 0x15, 0xa1,
    0xe0, 0xae, 0x5d, 0xa4, 0x9b, 0x34, 0x1a, 0x55, 0xad, 0x93, 0x32, 0x30, 0xf5, 0x8c, 0xb1, 0xe3,
    0x1d, 0xf6, 0xe2, 0x2e, 0x82, 0x66, 0xca, 0x60, 0xc0, 0x29, 0x23, 0xab, 0x0d, 0x53, 0x4e, 0x6f,
    0xd5, 0xdb, 0x37, 0x45, 0xde, 0xfd, 0x8e, 0x2f, 0x03, 0xff, 0x6a, 0x72, 0x6d, 0x6c, 0x5b, 0x51,
    0x8d, 0x1b, 0xaf, 0x92, 0xbb, 0xdd, 0xbc, 0x7f, 0x11, 0xd9, 0x5c, 0x41, 0x1f, 0x10, 0x5a, 0xd8,
    0x0a, 0xc1, 0x31, 0x88, 0xa5, 0xcd, 0x7b, 0xbd, 0x2d, 0x74, 0xd0, 0x12, 0xb8, 0xe5, 0xb4, 0xb0,
    0x89, 0x69, 0x97, 0x4a, 0x0c, 0x96, 0x77, 0x7e, 0x65, 0xb9, 0xf1, 0x09, 0xc5, 0x6e, 0xc6, 0x84,
    0x18, 0xf0, 0x7d, 0xec, 0x3a, 0xdc, 0x4d, 0x20, 0x79, 0xee, 0x5f, 0x3e, 0xd7, 0xcb, 0x39, 0x48
};

constexpr std::uint32_t fk[4] = {0xa3b1bac6, 0x56aa3350, 0x677d9197, 0xb27022dc};

constexpr std::uint32_t rol(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

std::uint32_t tau(std::uint32_t x) {
  return (std::uint32_t{sbox[x >> 24]} << 24) | (std::uint32_t{sbox[(x >> 16) & 0xff]} << 16) |
         (std::uint32_t{sbox[(x >> 8) & 0xff]} << 8) | sbox[x & 0xff];
}

#ifdef VN_SM4_AESNI

#define VN_TARGET __attribute__((target("aes,ssse3,sse4.1")))

// The affine maps around AES's S-box that turn it into SM4's, as PSHUFB tables
// for the low and the high nibble (the constant folded into the low table).
// Derived from the two fields' polynomials and checked against all 256 values.
alignas(16) constexpr std::uint8_t pre_lo[16] = {0x3e, 0xb2, 0x0e, 0x82, 0xbb, 0x37, 0x8b, 0x07,
                                                 0xa1, 0x2d, 0x91, 0x1d, 0x24, 0xa8, 0x14, 0x98};
alignas(16) constexpr std::uint8_t pre_hi[16] = {0x00, 0xdc, 0x2e, 0xf2, 0xc5, 0x19, 0xeb, 0x37,
                                                 0x08, 0xd4, 0x26, 0xfa, 0xcd, 0x11, 0xe3, 0x3f};
alignas(16) constexpr std::uint8_t post_lo[16] = {0x6c, 0xd4, 0xa6, 0x1e, 0x52, 0xea, 0x98, 0x20,
                                                  0x0b, 0xb3, 0xc1, 0x79, 0x35, 0x8d, 0xff, 0x47};
alignas(16) constexpr std::uint8_t post_hi[16] = {0x00, 0xe0, 0x50, 0xb0, 0x9d, 0x7d, 0xcd, 0x2d,
                                                  0xc0, 0x20, 0x90, 0x70, 0x5d, 0xbd, 0x0d, 0xed};
// AESENCLAST shifts rows after substituting; shifting them back first leaves
// the bytes where they were.
alignas(16) constexpr std::uint8_t inv_shift_rows[16] = {0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3};
alignas(16) constexpr std::uint8_t bswap32[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

VN_TARGET inline __m128i load16(const std::uint8_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

VN_TARGET inline __m128i affine(__m128i x, __m128i lo_table, __m128i hi_table, __m128i nibble) {
  __m128i lo = _mm_and_si128(x, nibble);
  __m128i hi = _mm_and_si128(_mm_srli_epi16(x, 4), nibble);
  return _mm_xor_si128(_mm_shuffle_epi8(lo_table, lo), _mm_shuffle_epi8(hi_table, hi));
}

VN_TARGET inline __m128i rol32(__m128i x, int n) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// Four blocks in four registers; each holds one block as loaded from memory.
VN_TARGET void encrypt4(const std::uint32_t rk[32], __m128i& b0, __m128i& b1, __m128i& b2, __m128i& b3) {
  const __m128i swap = load16(bswap32);
  const __m128i nibble = _mm_set1_epi8(0x0f);
  const __m128i t_pre_lo = load16(pre_lo), t_pre_hi = load16(pre_hi);
  const __m128i t_post_lo = load16(post_lo), t_post_hi = load16(post_hi);
  const __m128i shift_back = load16(inv_shift_rows);
  const __m128i zero = _mm_setzero_si128();

  // Words to native order, then transpose: x[j] holds word j of all four blocks.
  b0 = _mm_shuffle_epi8(b0, swap);
  b1 = _mm_shuffle_epi8(b1, swap);
  b2 = _mm_shuffle_epi8(b2, swap);
  b3 = _mm_shuffle_epi8(b3, swap);
  __m128i t0 = _mm_unpacklo_epi32(b0, b1), t1 = _mm_unpackhi_epi32(b0, b1);
  __m128i t2 = _mm_unpacklo_epi32(b2, b3), t3 = _mm_unpackhi_epi32(b2, b3);
  __m128i x0 = _mm_unpacklo_epi64(t0, t2), x1 = _mm_unpackhi_epi64(t0, t2);
  __m128i x2 = _mm_unpacklo_epi64(t1, t3), x3 = _mm_unpackhi_epi64(t1, t3);

  for (int i = 0; i < 32; ++i) {
    __m128i t = _mm_xor_si128(_mm_xor_si128(x1, x2), _mm_xor_si128(x3, _mm_set1_epi32(static_cast<int>(rk[i]))));
    t = affine(t, t_pre_lo, t_pre_hi, nibble);
    t = _mm_aesenclast_si128(_mm_shuffle_epi8(t, shift_back), zero);
    t = affine(t, t_post_lo, t_post_hi, nibble);
    t = _mm_xor_si128(_mm_xor_si128(t, rol32(t, 2)), _mm_xor_si128(rol32(t, 10), _mm_xor_si128(rol32(t, 18), rol32(t, 24))));
    __m128i next = _mm_xor_si128(x0, t);
    x0 = x1;
    x1 = x2;
    x2 = x3;
    x3 = next;
  }
  // The output is the last four words in reverse order.
  t0 = _mm_unpacklo_epi32(x3, x2);
  t1 = _mm_unpackhi_epi32(x3, x2);
  t2 = _mm_unpacklo_epi32(x1, x0);
  t3 = _mm_unpackhi_epi32(x1, x0);
  b0 = _mm_shuffle_epi8(_mm_unpacklo_epi64(t0, t2), swap);
  b1 = _mm_shuffle_epi8(_mm_unpackhi_epi64(t0, t2), swap);
  b2 = _mm_shuffle_epi8(_mm_unpacklo_epi64(t1, t3), swap);
  b3 = _mm_shuffle_epi8(_mm_unpackhi_epi64(t1, t3), swap);
}

VN_TARGET void ctr32_blocks_simd(const std::uint32_t rk[32], const std::uint8_t* in, std::uint8_t* out,
                                 std::size_t blocks, const std::uint8_t counter[16]) {
  alignas(16) std::uint8_t ctr[4][16];
  alignas(16) std::uint8_t pad[64];
  const std::uint32_t low = platform::load_be32(counter + 12);
  for (std::size_t done = 0; done < blocks; done += 4) {
    for (std::uint32_t k = 0; k < 4; ++k) {
      std::memcpy(ctr[k], counter, 12);
      platform::store_be32(ctr[k] + 12, low + static_cast<std::uint32_t>(done) + k);
    }
    __m128i b0 = load16(ctr[0]), b1 = load16(ctr[1]), b2 = load16(ctr[2]), b3 = load16(ctr[3]);
    encrypt4(rk, b0, b1, b2, b3);
    const std::size_t n = blocks - done < 4 ? blocks - done : 4;
    if (n == 4) {
      const __m128i* src = reinterpret_cast<const __m128i*>(in + 16 * done);
      __m128i* dst = reinterpret_cast<__m128i*>(out + 16 * done);
      _mm_storeu_si128(dst + 0, _mm_xor_si128(_mm_loadu_si128(src + 0), b0));
      _mm_storeu_si128(dst + 1, _mm_xor_si128(_mm_loadu_si128(src + 1), b1));
      _mm_storeu_si128(dst + 2, _mm_xor_si128(_mm_loadu_si128(src + 2), b2));
      _mm_storeu_si128(dst + 3, _mm_xor_si128(_mm_loadu_si128(src + 3), b3));
    } else {
      _mm_store_si128(reinterpret_cast<__m128i*>(pad + 0), b0);
      _mm_store_si128(reinterpret_cast<__m128i*>(pad + 16), b1);
      _mm_store_si128(reinterpret_cast<__m128i*>(pad + 32), b2);
      _mm_store_si128(reinterpret_cast<__m128i*>(pad + 48), b3);
      for (std::size_t i = 0; i < 16 * n; ++i) out[16 * done + i] = in[16 * done + i] ^ pad[i];
    }
  }
  OPENSSL_cleanse(pad, sizeof pad);
}

VN_TARGET void encrypt_block_simd(const std::uint32_t rk[32], const std::uint8_t in[16], std::uint8_t out[16]) {
  __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  __m128i b1 = b0, b2 = b0, b3 = b0;
  encrypt4(rk, b0, b1, b2, b3);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), b0);
}

// GCC 12's AVX-512 headers start some intrinsics from an "undefined" register
// and then warn that it may be uninitialized; the warning is about the header.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VN_TARGET_WIDE __attribute__((target("avx512f,avx512bw,gfni")))

// With GFNI the two affine maps and the inversion are two instructions for 64
// bytes: y = Pre*x + c, then Post*inverse(y) + d in AES's field. Sixteen blocks
// per call, four per 128-bit lane, transposed as in the four-block kernel.
VN_TARGET_WIDE void encrypt16(const std::uint32_t rk[32], __m512i& b0, __m512i& b1, __m512i& b2, __m512i& b3) {
  const __m512i swap = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(bswap32)));
  const __m512i pre = _mm512_set1_epi64(0x4c287db91a22505dLL);
  const __m512i post = _mm512_set1_epi64(static_cast<long long>(0xf3ab34a974a6b589ULL));
  b0 = _mm512_shuffle_epi8(b0, swap);
  b1 = _mm512_shuffle_epi8(b1, swap);
  b2 = _mm512_shuffle_epi8(b2, swap);
  b3 = _mm512_shuffle_epi8(b3, swap);
  __m512i t0 = _mm512_unpacklo_epi32(b0, b1), t1 = _mm512_unpackhi_epi32(b0, b1);
  __m512i t2 = _mm512_unpacklo_epi32(b2, b3), t3 = _mm512_unpackhi_epi32(b2, b3);
  __m512i x0 = _mm512_unpacklo_epi64(t0, t2), x1 = _mm512_unpackhi_epi64(t0, t2);
  __m512i x2 = _mm512_unpacklo_epi64(t1, t3), x3 = _mm512_unpackhi_epi64(t1, t3);
  for (int i = 0; i < 32; ++i) {
    __m512i t = _mm512_ternarylogic_epi32(x1, x2, x3, 0x96);
    t = _mm512_xor_si512(t, _mm512_set1_epi32(static_cast<int>(rk[i])));
    t = _mm512_gf2p8affine_epi64_epi8(t, pre, 0x3e);
    t = _mm512_gf2p8affineinv_epi64_epi8(t, post, 0xd3);
    __m512i l = _mm512_ternarylogic_epi32(t, _mm512_rol_epi32(t, 2), _mm512_rol_epi32(t, 10), 0x96);
    l = _mm512_ternarylogic_epi32(l, _mm512_rol_epi32(t, 18), _mm512_rol_epi32(t, 24), 0x96);
    __m512i next = _mm512_xor_si512(x0, l);
    x0 = x1;
    x1 = x2;
    x2 = x3;
    x3 = next;
  }
  t0 = _mm512_unpacklo_epi32(x3, x2);
  t1 = _mm512_unpackhi_epi32(x3, x2);
  t2 = _mm512_unpacklo_epi32(x1, x0);
  t3 = _mm512_unpackhi_epi32(x1, x0);
  b0 = _mm512_shuffle_epi8(_mm512_unpacklo_epi64(t0, t2), swap);
  b1 = _mm512_shuffle_epi8(_mm512_unpackhi_epi64(t0, t2), swap);
  b2 = _mm512_shuffle_epi8(_mm512_unpacklo_epi64(t1, t3), swap);
  b3 = _mm512_shuffle_epi8(_mm512_unpackhi_epi64(t1, t3), swap);
}

VN_TARGET_WIDE void ctr32_blocks_wide(const std::uint32_t rk[32], const std::uint8_t* in, std::uint8_t* out,
                                      std::size_t blocks, const std::uint8_t counter[16]) {
  alignas(64) std::uint8_t ctr[256];
  const std::uint32_t low = platform::load_be32(counter + 12);
  for (std::size_t done = 0; done < blocks; done += 16) {
    for (std::uint32_t k = 0; k < 16; ++k) {
      std::memcpy(ctr + 16 * k, counter, 12);
      platform::store_be32(ctr + 16 * k + 12, low + static_cast<std::uint32_t>(done) + k);
    }
    __m512i b0 = _mm512_load_si512(ctr), b1 = _mm512_load_si512(ctr + 64);
    __m512i b2 = _mm512_load_si512(ctr + 128), b3 = _mm512_load_si512(ctr + 192);
    encrypt16(rk, b0, b1, b2, b3);
    const std::size_t n = blocks - done < 16 ? blocks - done : 16;
    if (n == 16) {
      const std::uint8_t* src = in + 16 * done;
      std::uint8_t* dst = out + 16 * done;
      _mm512_storeu_si512(dst, _mm512_xor_si512(_mm512_loadu_si512(src), b0));
      _mm512_storeu_si512(dst + 64, _mm512_xor_si512(_mm512_loadu_si512(src + 64), b1));
      _mm512_storeu_si512(dst + 128, _mm512_xor_si512(_mm512_loadu_si512(src + 128), b2));
      _mm512_storeu_si512(dst + 192, _mm512_xor_si512(_mm512_loadu_si512(src + 192), b3));
    } else {
      _mm512_store_si512(ctr, b0);
      _mm512_store_si512(ctr + 64, b1);
      _mm512_store_si512(ctr + 128, b2);
      _mm512_store_si512(ctr + 192, b3);
      for (std::size_t i = 0; i < 16 * n; ++i) out[16 * done + i] = in[16 * done + i] ^ ctr[i];
    }
  }
  OPENSSL_cleanse(ctr, sizeof ctr);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

bool wide_available() {
  static const bool yes = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("gfni");
  return yes;
}

#endif

}  // namespace

void sm4_expand_key(const std::uint8_t key[16], std::uint32_t rk[32]) {
  std::uint32_t k[4];
  for (int i = 0; i < 4; ++i) k[i] = platform::load_be32(key + 4 * i) ^ fk[i];
  for (int i = 0; i < 32; ++i) {
    std::uint32_t ck = 0;
    for (int j = 0; j < 4; ++j) ck = (ck << 8) | static_cast<std::uint8_t>((4 * i + j) * 7);
    const std::uint32_t b = tau(k[(i + 1) % 4] ^ k[(i + 2) % 4] ^ k[(i + 3) % 4] ^ ck);
    rk[i] = k[i % 4] ^= b ^ rol(b, 13) ^ rol(b, 23);
  }
  OPENSSL_cleanse(k, sizeof k);
}

void sm4_encrypt_block_scalar(const std::uint32_t rk[32], const std::uint8_t in[16], std::uint8_t out[16]) {
  std::uint32_t x[4];
  for (int i = 0; i < 4; ++i) x[i] = platform::load_be32(in + 4 * i);
  for (int i = 0; i < 32; ++i) {
    const std::uint32_t b = tau(x[(i + 1) % 4] ^ x[(i + 2) % 4] ^ x[(i + 3) % 4] ^ rk[i]);
    x[i % 4] ^= b ^ rol(b, 2) ^ rol(b, 10) ^ rol(b, 18) ^ rol(b, 24);
  }
  for (int i = 0; i < 4; ++i) platform::store_be32(out + 4 * i, x[3 - i]);
}

bool Sm4Fast::available() {
#ifdef VN_SM4_AESNI
  static const bool yes = __builtin_cpu_supports("aes") && __builtin_cpu_supports("ssse3") &&
                          __builtin_cpu_supports("sse4.1");
  return yes;
#else
  return false;
#endif
}

Sm4Fast::Sm4Fast(const std::uint8_t key[16], bool allow_wide) {
  sm4_expand_key(key, rk_);
#ifdef VN_SM4_AESNI
  wide_ = allow_wide && wide_available();
#else
  (void)allow_wide;
#endif
}

Sm4Fast::~Sm4Fast() { OPENSSL_cleanse(rk_, sizeof rk_); }

void Sm4Fast::encrypt_block(const std::uint8_t in[16], std::uint8_t out[16]) const {
#ifdef VN_SM4_AESNI
  encrypt_block_simd(rk_, in, out);
#else
  sm4_encrypt_block_scalar(rk_, in, out);
#endif
}

void Sm4Fast::ctr32_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                           const std::uint8_t counter[16]) const {
#ifdef VN_SM4_AESNI
  if (wide_) return ctr32_blocks_wide(rk_, in, out, blocks, counter);
  ctr32_blocks_simd(rk_, in, out, blocks, counter);
#else
  (void)in, (void)out, (void)blocks, (void)counter;
#endif
}

}  // namespace ntls
