// The AES-instruction SM4 against libcrypto's SM4, block by block and in
// counter mode, for many keys and lengths.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <vector>

#include "ntls/sm4_fast.h"

namespace ntls {
namespace {

std::vector<std::uint8_t> evp(const char* name, const std::uint8_t key[16], const std::uint8_t* iv,
                              const std::vector<std::uint8_t>& in) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, name, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::vector<std::uint8_t> out(in.size());
  int len = 0;
  EVP_EncryptInit_ex2(ctx, cipher, key, iv, nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(in.size()));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(cipher);
  return out;
}

TEST(Sm4Fast, MatchesLibcryptoBlocksAndCounterMode) {
  for (int round = 0; round < 50; ++round) {
    std::uint8_t key[16], counter[16];
    RAND_bytes(key, 16);
    RAND_bytes(counter, 16);
    counter[12] = 0;  // far from a 32-bit carry, where the two counters would part
    std::vector<std::uint8_t> block(16);
    RAND_bytes(block.data(), 16);

    std::uint32_t rk[32];
    sm4_expand_key(key, rk);
    std::vector<std::uint8_t> scalar(16);
    sm4_encrypt_block_scalar(rk, block.data(), scalar.data());
    const std::vector<std::uint8_t> want = evp("SM4-ECB", key, nullptr, block);
    EXPECT_EQ(scalar, want);

    if (!Sm4Fast::available()) continue;
    for (bool wide : {false, true}) {
      Sm4Fast fast(key, wide);
      std::vector<std::uint8_t> simd(16);
      fast.encrypt_block(block.data(), simd.data());
      EXPECT_EQ(simd, want);
      for (std::size_t blocks : {1, 3, 4, 5, 8, 15, 16, 17, 33, 1025}) {
        std::vector<std::uint8_t> in(16 * blocks);
        RAND_bytes(in.data(), static_cast<int>(in.size()));
        std::vector<std::uint8_t> out(in.size());
        fast.ctr32_blocks(in.data(), out.data(), blocks, counter);
        EXPECT_EQ(out, evp("SM4-CTR", key, counter, in)) << blocks << " blocks, wide " << wide;
      }
    }
  }
}

}  // namespace
}  // namespace ntls
