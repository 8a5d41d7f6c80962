// ntls/sm4_fast.h - SM4 four blocks at a time on x86 with the AES instructions.
// libcrypto's SM4 is a table-driven C loop of about 25 cycles a byte, which
// makes SM4 the cost of an NTLS session's bulk data. The SM4 S-box is an
// inversion in GF(2^8) between two affine maps, like AES's, only in another
// representation of the field; so one AESENCLAST between two byte-wise affine
// maps (done with PSHUFB nibble tables) computes it for 16 bytes at once, in
// constant time. Where the processor has GFNI and AVX-512, the affine maps and
// the inversion are single instructions and sixteen blocks go at once. Used for SM4-GCM's counter mode and block function when the
// processor has AES-NI and SSSE3; everything else stays with libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ntls {

class Sm4Fast {
 public:
  // True when this processor can run it.
  static bool available();
  // allow_wide: use the 16-block AVX-512/GFNI kernel where the processor has
  // it (tests turn it off to check the 4-block kernel on the same machine).
  explicit Sm4Fast(const std::uint8_t key[16], bool allow_wide = true);
  ~Sm4Fast();
  Sm4Fast(const Sm4Fast&) = delete;
  Sm4Fast& operator=(const Sm4Fast&) = delete;

  void encrypt_block(const std::uint8_t in[16], std::uint8_t out[16]) const;
  // Counter mode over whole blocks: out = in XOR SM4(counter + i), where only
  // the counter's last 32 bits (big-endian) count up, as GCM wants.
  void ctr32_blocks(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks,
                    const std::uint8_t counter[16]) const;

 private:
  std::uint32_t rk_[32];
  bool wide_ = false;
};

// The scalar cipher on libcrypto-independent tables, for the key schedule and
// for cross-checks in tests.
void sm4_expand_key(const std::uint8_t key[16], std::uint32_t rk[32]);
void sm4_encrypt_block_scalar(const std::uint32_t rk[32], const std::uint8_t in[16], std::uint8_t out[16]);

}  // namespace ntls
