// Fixed vectors for the key schedule and the record layer. The expected bytes
// were computed outside this code: P_SM3 and HMAC-SM3 with Python's hmac and
// hashlib, SM4 with an independent library, GHASH in plain Python (checked
// against the SM4-GCM vector of RFC 8998).
#include <gtest/gtest.h>

#include <string>

#include "ntls/record.h"

namespace ntls {
namespace {

Bytes hex(std::string_view h) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes range(std::uint8_t from, std::uint8_t to) {
  Bytes out;
  for (unsigned v = from; v < to; ++v) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

const Bytes premaster = range(0x00, 0x30);
const Bytes client_random = range(0x40, 0x60);
const Bytes server_random = range(0x60, 0x80);
const Bytes master = hex(
    "275e17361f46a010821c04fd3a0e6697eefdb2d440dc859fa9520fbdc7e76656b583be553d1cc06c865a9ad08815e119");
const Bytes key_block = hex(
    "c5ce6e410c441d9499651e1e52918156764113723cce02e94c9697eb215822ea39d0a6af8d5655cf01568b506bf11462"
    "cd9ace512aeaccf3bf1026ce549689181b002bd649f860fee75b1cf568b188ad49212404b3244fcaefe988ab5eeb7026"
    "713794032f1b924b0e8759fce2834e63e08a1e5a5b0fe861638b25517c4f8398");

Bytes slice(const Bytes& b, std::size_t from, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}

Bytes concat(const Bytes& a, const Bytes& b) {
  Bytes out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(KeySchedule, MasterSecretAndKeyBlockMatchAnIndependentPsm3) {
  EXPECT_EQ(prf_sm3(premaster, "master secret", concat(client_random, server_random), 48), master);

  // The key block takes server_random first; cut in the order MAC keys, keys, IVs.
  auto cbc = derive_key_block(ecc_sm4_cbc_sm3, master, client_random, server_random);
  ASSERT_TRUE(cbc);
  EXPECT_EQ(cbc->client_write.mac_key, slice(key_block, 0, 32));
  EXPECT_EQ(cbc->server_write.mac_key, slice(key_block, 32, 32));
  EXPECT_EQ(cbc->client_write.key, slice(key_block, 64, 16));
  EXPECT_EQ(cbc->server_write.key, slice(key_block, 80, 16));
  EXPECT_EQ(cbc->client_write.iv, slice(key_block, 96, 16));
  EXPECT_EQ(cbc->server_write.iv, slice(key_block, 112, 16));

  auto gcm = derive_key_block(ecc_sm4_gcm_sm3, master, client_random, server_random);
  ASSERT_TRUE(gcm);
  EXPECT_TRUE(gcm->client_write.mac_key.empty());
  EXPECT_EQ(gcm->client_write.key, slice(key_block, 0, 16));
  EXPECT_EQ(gcm->server_write.key, slice(key_block, 16, 16));
  EXPECT_EQ(gcm->client_write.iv, slice(key_block, 32, 4));
  EXPECT_EQ(gcm->server_write.iv, slice(key_block, 36, 4));

  EXPECT_FALSE(derive_key_block(0xE011, master, client_random, server_random));
}

TEST(Sm4Gcm, MatchesTheRfc8998Vector) {
  const Bytes key = hex("0123456789ABCDEFFEDCBA9876543210");
  const Bytes nonce = hex("00001234567800000000ABCD");
  const Bytes aad = hex("FEEDFACEDEADBEEFFEEDFACEDEADBEEFABADDAD2");
  const Bytes plain = hex(
      "AAAAAAAAAAAAAAAABBBBBBBBBBBBBBBBCCCCCCCCCCCCCCCCDDDDDDDDDDDDDDDDEEEEEEEEEEEEEEEEFFFFFFFFFFFFFFFF"
      "EEEEEEEEEEEEEEEEAAAAAAAAAAAAAAAA");
  const Bytes cipher = hex(
      "17F399F08C67D5EE19D0DC9969C4BB7D5FD46FD3756489069157B282BB200735D82710CA5C22F0CCFA7CBF93D496AC15"
      "A56834CBCF98C397B4024A2691233B8D");
  const Bytes tag = hex("83DE3541E4C2B58177E065A9BF7B62EC");

  Sm4Gcm gcm(key.data());
  Bytes out(plain.size());
  std::uint8_t got_tag[16];
  ASSERT_TRUE(gcm.seal(nonce.data(), aad, plain.data(), out.data(), plain.size(), got_tag));
  EXPECT_EQ(out, cipher);
  EXPECT_EQ(Bytes(got_tag, got_tag + 16), tag);

  Bytes back(cipher.size());
  EXPECT_TRUE(gcm.open(nonce.data(), aad, cipher.data(), back.data(), cipher.size(), tag.data()));
  EXPECT_EQ(back, plain);
  Bytes bad_tag = tag;
  bad_tag[15] ^= 1;
  EXPECT_FALSE(gcm.open(nonce.data(), aad, cipher.data(), back.data(), cipher.size(), bad_tag.data()));
}

TEST(RecordCipher, CbcRecordMatchesTheVectorAndOpensOnTheOtherSide) {
  auto keys = derive_key_block(ecc_sm4_cbc_sm3, master, client_random, server_random);
  ASSERT_TRUE(keys);
  const Bytes iv = range(0, 16);
  const Bytes hello = {'h', 'e', 'l', 'l', 'o'};
  // seq 1, application data: IV || SM4-CBC(hello || HMAC-SM3 || 10 bytes of 9).
  EXPECT_EQ(seal_cbc_with_iv(keys->client_write, 1, 23, hello, iv.data()),
            hex("000102030405060708090a0b0c0d0e0fbabbfa07aae2274596a8f34c49a4043e125fe874eab6491f661500a6da2c21d1"
                "a71ce5a58380194b530af0ae2924e7ac"));

  auto sender = make_record_cipher(ecc_sm4_cbc_sm3, keys->client_write);
  auto receiver = make_record_cipher(ecc_sm4_cbc_sm3, keys->client_write);
  // Fragment sizes: 16-byte IV plus whole blocks of data, MAC and at least one pad byte.
  const struct {
    std::size_t n, fragment;
  } sizes[] = {{0, 64}, {1, 64}, {16, 80}, {18, 80}, {256, 320}, {max_plaintext, max_plaintext + 64}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.n);
    Bytes plain(s.n, 0x5a);
    Bytes fragment = sender->seal(23, plain);
    EXPECT_EQ(fragment.size(), s.fragment);
    auto opened = receiver->open(23, fragment);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, plain);
  }
  EXPECT_EQ(receiver->sequence(), std::size(sizes));
}

TEST(RecordCipher, GcmRecordMatchesTheVector) {
  auto keys = derive_key_block(ecc_sm4_gcm_sm3, master, client_random, server_random);
  ASSERT_TRUE(keys);
  auto sender = make_record_cipher(ecc_sm4_gcm_sm3, keys->client_write);
  const std::string text = "hello, world";
  const Bytes plain(text.begin(), text.end());
  Bytes fragment;
  for (int i = 0; i < 6; ++i) fragment = sender->seal(23, plain);  // the sixth record has seq 5
  // explicit nonce (the sequence number) || ciphertext || tag
  EXPECT_EQ(fragment, hex("00000000000000051ab218a1498b2e92c72c4b0868984a844f6b2d98c635536d333e3ad9"));

  auto receiver = make_record_cipher(ecc_sm4_gcm_sm3, keys->client_write);
  auto fresh_sender = make_record_cipher(ecc_sm4_gcm_sm3, keys->client_write);
  for (std::size_t n : {std::size_t{0}, std::size_t{256}, max_plaintext}) {
    Bytes p(n, 0x33);
    Bytes f = fresh_sender->seal(23, p);
    EXPECT_EQ(f.size(), n + 24);
    auto opened = receiver->open(23, f);
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, p);
  }
}

TEST(RecordCipher, RejectsTamperedRecordsInBothSuites) {
  for (std::uint16_t suite : {ecc_sm4_cbc_sm3, ecc_sm4_gcm_sm3}) {
    SCOPED_TRACE(suite);
    auto keys = derive_key_block(suite, master, client_random, server_random);
    ASSERT_TRUE(keys);
    const Bytes plain(100, 0x11);
    struct Case {
      const char* what;
      void (*spoil)(Bytes& fragment, std::uint8_t& type);
    };
    const Case cases[] = {
        {"flipped last byte", [](Bytes& f, std::uint8_t&) { f.back() ^= 0x01; }},
        {"flipped middle byte", [](Bytes& f, std::uint8_t&) { f[f.size() / 2] ^= 0x80; }},
        {"other content type", [](Bytes&, std::uint8_t& t) { t = 22; }},
        {"truncated", [](Bytes& f, std::uint8_t&) { f.resize(f.size() - 16); }},
        {"too short", [](Bytes& f, std::uint8_t&) { f.resize(16); }},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      auto sender = make_record_cipher(suite, keys->server_write);
      auto receiver = make_record_cipher(suite, keys->server_write);
      Bytes fragment = sender->seal(23, plain);
      std::uint8_t type = 23;
      c.spoil(fragment, type);
      EXPECT_FALSE(receiver->open(type, fragment));
    }
    // A replayed or reordered record fails: the sequence number is in the MAC or AAD.
    auto sender = make_record_cipher(suite, keys->server_write);
    auto receiver = make_record_cipher(suite, keys->server_write);
    Bytes first = sender->seal(23, plain);
    ASSERT_TRUE(receiver->open(23, first));
    EXPECT_FALSE(receiver->open(23, first));
  }
}

}  // namespace
}  // namespace ntls
