#include "cipher/envelope.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cipher/modexp.h"
#include "cipher/vector_file.h"

namespace cipher {
namespace {

using testdata::from_hex;
using testdata::lines_of;
using testdata::section;
using testdata::value_of;

Number256 number(const std::string& hex) {
  const auto bytes = from_hex(hex);
  Number256 n{};
  EXPECT_EQ(bytes.size(), n.size()) << hex;
  std::copy(bytes.begin(), bytes.begin() + std::min(bytes.size(), n.size()), n.begin());
  return n;
}

Number256 small(std::uint32_t v) {
  Number256 n{};
  for (int i = 0; i < 4; ++i) n[i] = static_cast<std::uint8_t>(v >> (8 * i));
  return n;
}

// A 256-bit key pair made for these tests (two 128-bit primes, e = 65537).
const Number256 test_e = small(65537);
const Number256 test_n = number("0DEB362359B986F455CD375D604CC3B31B925F27516B503FC1C335AA63A8C3C7");
const Number256 test_d = number("0111C6DE7525E3E2DF47D420DC5639EF6B5D9D5852B2B2179ED2502C28296EB3");

TEST(Modexp256, ReproducesEveryVector) {
  int cases = 0;
  for (const std::string& line : lines_of("owncipher_vectors.txt")) {
    if (line.rfind("MODEXP ", 0) != 0) continue;
    std::istringstream in(line.substr(7));
    std::string base, exponent, modulus, want;
    in >> base >> exponent >> modulus >> want;
    SCOPED_TRACE(line);
    Number256 result;
    modexp_256(result, number(base), number(exponent), number(modulus));
    EXPECT_EQ(result, number(want));
    ++cases;
  }
  EXPECT_EQ(cases, 18);
}

TEST(Modexp256, ZeroModulusOrExponentNeverDivideByZero) {
  const Number256 base = small(12345);
  Number256 result;
  modexp_256(result, base, test_e, Number256{});
  EXPECT_EQ(result, Number256{});
  modexp_256(result, base, Number256{}, test_n);
  EXPECT_EQ(result, small(1));
  // Exponent 1 is returned as it is, whatever the modulus.
  modexp_256(result, base, small(1), Number256{});
  EXPECT_EQ(result, base);
}

TEST(Modexp256, PrivateExponentUndoesThePublicOne) {
  Number256 m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(0xA5 ^ (i * 37));
  m[31] = 0x7F;  // below 2^255, so below every modulus the login uses
  Number256 c, back;
  modexp_256(c, m, test_e, test_n);
  EXPECT_NE(c, m);
  modexp_256(back, c, test_d, test_n);
  EXPECT_EQ(back, m);
}

TEST(EncryptBlocks, VectorAndTheExtraBlockOfAWholeLength) {
  const auto lines = lines_of("owncipher_vectors.txt");
  const Number256 e = number(value_of(lines, "E"));
  const Number256 n = number(value_of(lines, "N"));
  std::istringstream in(value_of(lines, "ENCRYPT_BLOCKS"));
  std::size_t length = 0;
  std::string input, output;
  in >> length >> input >> output;
  auto buffer = from_hex(input);
  ASSERT_EQ(length, 64u);
  buffer.resize(96, 0xEE);  // whatever lies beyond the length is not read
  EXPECT_EQ(encrypt_blocks(buffer.data(), length, e, n), 96u);
  EXPECT_EQ(buffer, from_hex(output));

  // The bytes left over are zero-filled to a block before encryption.
  std::vector<std::uint8_t> tail(32, 0xEE);
  tail[0] = 2;
  EXPECT_EQ(encrypt_blocks(tail.data(), 1, small(3), n), 32u);
  const Number256 eight = small(8);
  EXPECT_EQ(tail, std::vector<std::uint8_t>(eight.begin(), eight.end()));
}

TEST(RegroupLoginText, SixtyFiveByteVector) {
  const auto lines = lines_of("owncipher_vectors.txt");
  const std::string text = value_of(lines, "REGROUP_TEXT");
  ASSERT_EQ(text.size(), 65u);
  ASSERT_EQ(from_hex(value_of(lines, "REGROUP_TEXT_HEX")), std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> buffer(128, 0);
  std::copy(text.begin(), text.end(), buffer.begin());
  EXPECT_EQ(regroup_login_text(buffer.data(), text.size()), 69u);
  const auto want = from_hex(value_of(lines, "REGROUP_RESULT_HEX"));
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 69), want);
  EXPECT_EQ(buffer[69], 0);
}

TEST(Envelope, VectorBuffersAndSizes) {
  const auto lines = lines_of("owncipher_vectors.txt");
  const Number256 e = number(value_of(lines, "E"));
  const Number256 n = number(value_of(lines, "N"));
  ConnectionKey key{};
  const auto key_bytes = from_hex(value_of(lines, "ENVELOPE_KEY"));
  std::copy(key_bytes.begin(), key_bytes.end(), key.begin());
  const std::string text = value_of(lines, "ENVELOPE_TEXT");
  ASSERT_EQ(text.size(), 92u);

  // Before encryption: the exponent 1 leaves every block as it was built.
  std::array<std::uint8_t, envelope_capacity> buffer;
  std::vector<std::uint8_t> plain;
  for (const auto& l : section(lines, "ENVELOPE_PLAIN")) {
    auto b = from_hex(l);
    plain.insert(plain.end(), b.begin(), b.end());
  }
  ASSERT_EQ(build_envelope(buffer, key, text, small(1), n), plain.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + plain.size()), plain);

  std::vector<std::uint8_t> sent;
  for (const auto& l : section(lines, "ENVELOPE")) {
    auto b = from_hex(l);
    sent.insert(sent.end(), b.begin(), b.end());
  }
  ASSERT_EQ(build_envelope(buffer, key, text, e, n), sent.size());
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + sent.size()), sent);

  struct Case {
    std::size_t text_length;
    std::size_t envelope;
  };
  const Case cases[] = {{0, 64}, {29, 64}, {30, 96}, {59, 96}, {60, 128}, {65, 128}, {209, 256}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text_length);
    const std::string t(c.text_length, 'x');
    ASSERT_EQ(build_envelope(buffer, key, t, small(1), n), c.envelope);
    // Full groups carry the filler; the last block starts with the rest and the terminator.
    const std::size_t groups = c.text_length / 30;
    for (std::size_t g = 0; g < groups; ++g) {
      EXPECT_EQ(buffer[32 + 32 * g + 30], 0x07);
      EXPECT_EQ(buffer[32 + 32 * g + 31], 0x07);
    }
    EXPECT_EQ(buffer[32 + 32 * groups + c.text_length % 30], 0);
  }
  EXPECT_EQ(build_envelope(buffer, key, std::string(210, 'x'), e, n), 0u);
  EXPECT_EQ(build_envelope(buffer, key, std::string("pass\0word", 9), e, n), 0u);
}

TEST(ConnectionKey, PasswordMixAndTopBit) {
  struct Case {
    std::string password;
    std::uint8_t byte0, byte5, byte31;
  };
  // On an all-0xFF key: byte j becomes 0xFF ^ password[j mod length]; byte 31 loses bit 7.
  const Case cases[] = {
      {"", 0xFF, 0xFF, 0x7F},
      {"ab", 0xFF ^ 'a', 0xFF ^ 'b', 0x7F & (0xFF ^ 'b')},
      {std::string(32, 'p') + "IGNORED", 0xFF ^ 'p', 0xFF ^ 'p', 0x7F & (0xFF ^ 'p')},
      {std::string(31, 'q') + "\x01", 0xFF ^ 'q', 0xFF ^ 'q', 0x7F & 0xFE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    ConnectionKey key;
    key.fill(0xFF);
    mix_password_into_key(key, c.password);
    EXPECT_EQ(key[0], c.byte0);
    EXPECT_EQ(key[5], c.byte5);
    EXPECT_EQ(key[31], c.byte31);
  }
  // Fresh keys differ from one login to the next and never have bit 7 of byte 31.
  ConnectionKey a, b;
  ASSERT_TRUE(make_connection_key(a, "same password"));
  ASSERT_TRUE(make_connection_key(b, "same password"));
  EXPECT_NE(a, b);
  for (int i = 0; i < 64; ++i) {
    ASSERT_TRUE(make_connection_key(a, "\xFF"));
    EXPECT_EQ(a[31] & 0x80, 0);
  }
}

TEST(EnvelopeOpener, RecoversKeyAndTextBlockByBlock) {
  ConnectionKey key;
  ASSERT_TRUE(make_connection_key(key, "pw"));
  for (std::size_t length : {0u, 29u, 30u, 59u, 60u, 65u, 180u, 209u}) {
    SCOPED_TRACE(length);
    std::string text;
    for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('!' + i % 90);
    std::array<std::uint8_t, envelope_capacity> buffer;
    const std::size_t size = build_envelope(buffer, key, text, test_e, test_n);
    ASSERT_NE(size, 0u);
    EnvelopeOpener opener(test_d, test_n);
    EnvelopeOpener::Step step = EnvelopeOpener::Step::need_more;
    std::size_t used = 0;
    while (step == EnvelopeOpener::Step::need_more && used < size) {
      step = opener.add_block(buffer.data() + used);
      used += 32;
    }
    EXPECT_EQ(step, EnvelopeOpener::Step::complete);
    EXPECT_EQ(used, size);  // the opener stops exactly at the last block sent
    EXPECT_EQ(opener.key(), key);
    EXPECT_EQ(opener.login_text(), text);
  }
}

TEST(EnvelopeOpener, RefusesMissingFillerAndRunawayText) {
  auto encrypt = [](Number256 block) {
    modexp_256(block, block, test_e, test_n);
    return block;
  };
  Number256 key{};
  Number256 full{};
  full.fill('a');
  full[30] = full[31] = 0x07;
  Number256 no_filler{};
  no_filler.fill('a');
  no_filler[31] = 0x07;
  no_filler[30] = 0x06;

  {
    EnvelopeOpener opener(test_d, test_n);
    ASSERT_EQ(opener.add_block(encrypt(key).data()), EnvelopeOpener::Step::need_more);
    EXPECT_EQ(opener.add_block(encrypt(no_filler).data()), EnvelopeOpener::Step::malformed);
  }
  {
    EnvelopeOpener opener(test_d, test_n);
    ASSERT_EQ(opener.add_block(encrypt(key).data()), EnvelopeOpener::Step::need_more);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(opener.add_block(encrypt(full).data()), EnvelopeOpener::Step::need_more);
    // An eighth block without a terminator would run past the login buffer.
    EXPECT_EQ(opener.add_block(encrypt(full).data()), EnvelopeOpener::Step::malformed);
    EXPECT_EQ(opener.add_block(encrypt(Number256{}).data()), EnvelopeOpener::Step::malformed);
  }
}

}  // namespace
}  // namespace cipher
