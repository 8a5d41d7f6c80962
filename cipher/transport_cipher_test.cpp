#include "cipher/transport_cipher.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include "cipher/vector_file.h"

namespace cipher {
namespace {

using testdata::from_hex;
using testdata::lines_of;
using testdata::section;
using testdata::value_of;
using testdata::words_of;

std::vector<std::uint8_t> concat_hex(const std::vector<std::string>& lines) {
  std::string hex;
  for (const std::string& l : lines) hex += l;
  return from_hex(hex);
}

std::unique_ptr<TransportCipher> keyed(const std::vector<std::uint8_t>& key) {
  auto state = std::make_unique<TransportCipher>();
  transport_cipher_init(*state, key.data());
  return state;
}

// A small SHA-256, enough to check the digest the vector file gives for a run.
std::string sha256_hex(const std::vector<std::uint8_t>& data) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::vector<std::uint8_t> m = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  m.push_back(0x80);
  while (m.size() % 64 != 56) m.push_back(0);
  for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t off = 0; off < m.size(); off += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      w[i] = (std::uint32_t{m[off + 4 * i]} << 24) | (std::uint32_t{m[off + 4 * i + 1]} << 16) |
             (std::uint32_t{m[off + 4 * i + 2]} << 8) | m[off + 4 * i + 3];
    }
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
  }
  char out[65];
  for (int i = 0; i < 8; ++i) std::snprintf(out + 8 * i, 9, "%08X", h[i]);
  return std::string(out, 64);
}

TEST(TuringKeystream, MatchesPublishedVectorsForBothKeys) {
  const auto lines = lines_of("turing_vectors.txt");
  for (const std::string name : {"A", "B"}) {
    SCOPED_TRACE("key " + name);
    const auto key = concat_hex(section(lines, "KEY " + name));
    ASSERT_EQ(key.size(), 32u);

    TransportCipher state;
    cipher_load_key(state, key.data());
    const auto mixed = words_of(section(lines, "MIXED_KEY " + name));
    ASSERT_EQ(mixed.size(), 8u);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(state.mixed_key[i], mixed[i]) << "K[" << i << "]";

    cipher_load_iv(state);
    const auto reg = words_of(section(lines, "REGISTER " + name));
    ASSERT_EQ(reg.size(), 17u);
    for (int i = 0; i < 17; ++i) EXPECT_EQ(state.register_word(i), reg[i]) << "R[" << i << "]";

    // Blocks 1 to 3 come back through the transport path on zeros: each serves
    // 3400 bytes, its 340 bytes ten times over.
    auto fresh = keyed(key);
    std::vector<std::uint8_t> stream(3 * keystream_refill_at, 0);
    transport_encrypt(*fresh, stream.data(), stream.size());
    for (int n = 1; n <= 3; ++n) {
      SCOPED_TRACE("block " + std::to_string(n));
      const auto block = concat_hex(section(lines, "BLOCK " + name + " " + std::to_string(n)));
      ASSERT_EQ(block.size(), keystream_block_size);
      for (std::size_t k = 0; k < keystream_refill_at; ++k) {
        ASSERT_EQ(stream[(n - 1) * keystream_refill_at + k], block[k % keystream_block_size]) << "byte " << k;
      }
    }
  }
}

TEST(TuringKeystream, TransportVectorAcrossRefillsInSplitCalls) {
  const auto lines = lines_of("turing_vectors.txt");
  const auto key = concat_hex(section(lines, "KEY A"));
  auto state = keyed(key);
  std::vector<std::uint8_t> out(7000, 0);
  std::size_t at = 0;
  for (std::size_t n : {1000u, 2500u, 3500u}) {
    transport_encrypt(*state, out.data() + at, n);
    at += n;
  }
  EXPECT_EQ(sha256_hex(out), value_of(lines, "SHA256"));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 64), from_hex(value_of(lines, "FIRST64")));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 3380, out.begin() + 3421),
            from_hex(value_of(lines, "BYTES_3380_3420")));
  EXPECT_EQ(state->position, std::stoi(value_of(lines, "POSITION_AFTER")));
}

TEST(TransportCipher, SplitsRoundTripsAndEmptyCalls) {
  std::array<std::uint8_t, 32> key{};
  std::iota(key.begin(), key.end(), std::uint8_t{0x40});
  key[31] &= 0x7F;
  std::mt19937 rng(7);
  std::vector<std::uint8_t> plain(12000);
  for (auto& b : plain) b = static_cast<std::uint8_t>(rng());

  // One call over the whole run.
  auto whole = std::make_unique<TransportCipher>();
  transport_cipher_init(*whole, key.data());
  std::vector<std::uint8_t> once = plain;
  transport_encrypt(*whole, once.data(), once.size());

  // The same run in irregular pieces, with empty calls between them, on the send
  // state of one connection; decrypted by the receive state of another keyed
  // with the same bytes, in different pieces again.
  auto send = std::make_unique<TransportCipher>();
  auto recv = std::make_unique<TransportCipher>();
  transport_cipher_init(*send, key.data());
  transport_cipher_init(*recv, key.data());
  std::vector<std::uint8_t> pieces = plain;
  for (std::size_t at = 0; at < pieces.size();) {
    const std::size_t n = std::min<std::size_t>(rng() % 3500 + 1, pieces.size() - at);
    const int before = send->position;
    transport_encrypt(*send, pieces.data() + at, 0);
    ASSERT_EQ(send->position, before);
    transport_encrypt(*send, pieces.data() + at, n);
    at += n;
  }
  EXPECT_EQ(pieces, once);
  EXPECT_NE(pieces, plain);
  for (std::size_t at = 0; at < pieces.size();) {
    const std::size_t n = std::min<std::size_t>(rng() % 700 + 1, pieces.size() - at);
    transport_decrypt(*recv, pieces.data() + at, n);
    at += n;
  }
  EXPECT_EQ(pieces, plain);
  EXPECT_EQ(send->position, recv->position);
  EXPECT_EQ(send->position, static_cast<int>(plain.size() % keystream_refill_at));
}

TEST(TransportCipher, Byte3399UsesLastBlockByteAnd3400StartsTheNextBlock) {
  std::array<std::uint8_t, 32> key{};
  auto state = std::make_unique<TransportCipher>();
  transport_cipher_init(*state, key.data());
  const auto first = state->block;
  std::vector<std::uint8_t> zeros(3399, 0);
  transport_encrypt(*state, zeros.data(), zeros.size());
  std::uint8_t b = 0;
  transport_encrypt(*state, &b, 1);
  EXPECT_EQ(b, first[339]);
  EXPECT_EQ(state->position, 0);
  EXPECT_NE(state->block, first);
  const auto second = state->block;
  b = 0;
  transport_encrypt(*state, &b, 1);
  EXPECT_EQ(b, second[0]);
}

TEST(MixWords, LastWordTakesTheSumThenTheOthersAddIt) {
  std::uint32_t w[4] = {1, 2, 0xFFFFFFFF, 10};
  mix_words(w, 4);
  // last = 10 + (1 + 2 + 0xFFFFFFFF) mod 2^32 = 12
  EXPECT_EQ(w[3], 12u);
  EXPECT_EQ(w[0], 13u);
  EXPECT_EQ(w[1], 14u);
  EXPECT_EQ(w[2], 11u);
}

}  // namespace
}  // namespace cipher
