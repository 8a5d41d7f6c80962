#include "ntls/record.h"

#include <openssl/crypto.h>
#include <openssl/modes.h>

#include <cstring>

#include "ntls/sm4_fast.h"

namespace ntls {

namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* sm4(const char* mode) {
  static const EVP_CIPHER* ecb = EVP_CIPHER_fetch(nullptr, "SM4-ECB", nullptr);
  static const EVP_CIPHER* ctr = EVP_CIPHER_fetch(nullptr, "SM4-CTR", nullptr);
  static const EVP_CIPHER* cbc = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
  if (std::strcmp(mode, "ECB") == 0) return ecb;
  if (std::strcmp(mode, "CTR") == 0) return ctr;
  return cbc;
}

void put_u64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 7; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// seq || type || version || length: the header every record's MAC or AAD covers.
std::array<std::uint8_t, 13> record_header_data(std::uint64_t seq, std::uint8_t type, std::size_t n) {
  std::array<std::uint8_t, 13> h{};
  put_u64(h.data(), seq);
  h[8] = type;
  h[9] = protocol_version >> 8;
  h[10] = protocol_version & 0xff;
  h[11] = static_cast<std::uint8_t>(n >> 8);
  h[12] = static_cast<std::uint8_t>(n);
  return h;
}

}  // namespace

struct Sm4Gcm::State {
  std::unique_ptr<Sm4Fast> fast;  // when the processor allows; libcrypto's SM4 otherwise
  CipherCtxPtr ecb{EVP_CIPHER_CTX_new()};
  CipherCtxPtr ctr{EVP_CIPHER_CTX_new()};
  GCM128_CONTEXT* gcm = nullptr;
  bool ok = false;
};

namespace {

// One SM4 block for GHASH's key and the tag mask; the key argument is the State.
void sm4_block(const unsigned char in[16], unsigned char out[16], const void* key) {
  auto* s = static_cast<Sm4Gcm::State*>(const_cast<void*>(key));
  if (s->fast) return s->fast->encrypt_block(in, out);
  int len = 0;
  EVP_EncryptUpdate(s->ecb.get(), out, &len, in, 16);
}

// Counter-mode keystream over whole blocks. The records are far shorter than
// 2^32 blocks, so the 128-bit counter of SM4-CTR never carries out of the low
// 32 bits that GCM increments.
void sm4_ctr_blocks(const unsigned char* in, unsigned char* out, std::size_t blocks, const void* key,
                    const unsigned char ivec[16]) {
  auto* s = static_cast<Sm4Gcm::State*>(const_cast<void*>(key));
  if (s->fast) return s->fast->ctr32_blocks(in, out, blocks, ivec);
  int len = 0;
  EVP_EncryptInit_ex2(s->ctr.get(), nullptr, nullptr, ivec, nullptr);
  EVP_EncryptUpdate(s->ctr.get(), out, &len, in, static_cast<int>(blocks * 16));
}

}  // namespace

Sm4Gcm::Sm4Gcm(const std::uint8_t key[16]) : state_(std::make_unique<State>()) {
  State& s = *state_;
  static const std::uint8_t zero_iv[16] = {};
  s.ok = s.ecb && s.ctr && EVP_EncryptInit_ex2(s.ecb.get(), sm4("ECB"), key, nullptr, nullptr) == 1 &&
         EVP_CIPHER_CTX_set_padding(s.ecb.get(), 0) == 1 &&
         EVP_EncryptInit_ex2(s.ctr.get(), sm4("CTR"), key, zero_iv, nullptr) == 1;
  if (s.ok && Sm4Fast::available()) s.fast = std::make_unique<Sm4Fast>(key);
  if (s.ok) s.gcm = CRYPTO_gcm128_new(&s, sm4_block);
  s.ok = s.ok && s.gcm != nullptr;
}

Sm4Gcm::~Sm4Gcm() {
  if (state_->gcm != nullptr) CRYPTO_gcm128_release(state_->gcm);
}

bool Sm4Gcm::seal(const std::uint8_t nonce[12], ByteView aad, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t n, std::uint8_t tag[16]) {
  State& s = *state_;
  if (!s.ok) return false;
  CRYPTO_gcm128_setiv(s.gcm, nonce, 12);
  if (CRYPTO_gcm128_aad(s.gcm, aad.data(), aad.size()) != 0) return false;
  if (CRYPTO_gcm128_encrypt_ctr32(s.gcm, in, out, n, sm4_ctr_blocks) != 0) return false;
  CRYPTO_gcm128_tag(s.gcm, tag, 16);
  return true;
}

bool Sm4Gcm::open(const std::uint8_t nonce[12], ByteView aad, const std::uint8_t* in, std::uint8_t* out,
                  std::size_t n, const std::uint8_t tag[16]) {
  State& s = *state_;
  if (!s.ok) return false;
  CRYPTO_gcm128_setiv(s.gcm, nonce, 12);
  if (CRYPTO_gcm128_aad(s.gcm, aad.data(), aad.size()) != 0) return false;
  if (CRYPTO_gcm128_decrypt_ctr32(s.gcm, in, out, n, sm4_ctr_blocks) != 0) return false;
  return CRYPTO_gcm128_finish(s.gcm, tag, 16) == 0;
}

std::optional<KeyBlock> derive_key_block(std::uint16_t suite, ByteView master_secret, ByteView client_random,
                                         ByteView server_random) {
  const bool gcm = suite == ecc_sm4_gcm_sm3;
  if (!gcm && suite != ecc_sm4_cbc_sm3) return std::nullopt;
  const std::size_t mac_len = gcm ? 0 : 32;
  const std::size_t iv_len = gcm ? 4 : 16;
  Bytes seed(server_random.begin(), server_random.end());
  seed.insert(seed.end(), client_random.begin(), client_random.end());
  Bytes block = prf_sm3(master_secret, "key expansion", seed, 2 * (mac_len + 16 + iv_len));
  if (block.empty()) return std::nullopt;
  auto take = [&, pos = std::size_t{0}](std::size_t n) mutable {
    Bytes part(block.begin() + static_cast<std::ptrdiff_t>(pos), block.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
    return part;
  };
  KeyBlock keys;
  keys.client_write.mac_key = take(mac_len);
  keys.server_write.mac_key = take(mac_len);
  keys.client_write.key = take(16);
  keys.server_write.key = take(16);
  keys.client_write.iv = take(iv_len);
  keys.server_write.iv = take(iv_len);
  OPENSSL_cleanse(block.data(), block.size());
  return keys;
}

namespace {

class CbcCipher final : public RecordCipher {
 public:
  explicit CbcCipher(const DirectionKeys& keys) : mac_(keys.mac_key), ctx_(EVP_CIPHER_CTX_new()) {
    std::memcpy(key_, keys.key.data(), 16);
  }
  ~CbcCipher() override { OPENSSL_cleanse(key_, sizeof key_); }

  bool seal_append(std::uint8_t type, ByteView plaintext, Bytes& out) override {
    std::uint8_t iv[16];
    if (!random_bytes(iv, sizeof iv)) return false;
    Bytes fragment = seal_with_iv(seq_, type, plaintext, iv);
    if (fragment.empty()) return false;
    ++seq_;
    out.insert(out.end(), fragment.begin(), fragment.end());
    return true;
  }

  bool open_in_place(std::uint8_t type, std::uint8_t* fragment, std::size_t len, std::size_t& offset,
                     std::size_t& length) override {
    if (len < 64 || len % 16 != 0 || len > max_fragment) return false;
    std::uint8_t* block = fragment + 16;
    const std::size_t block_len = len - 16;
    int out_len = 0;
    if (EVP_DecryptInit_ex2(ctx_.get(), sm4("CBC"), key_, fragment, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1 ||
        EVP_DecryptUpdate(ctx_.get(), block, &out_len, block, static_cast<int>(block_len)) != 1) {
      return false;
    }
    // Check the padding without branching on it, then the MAC whatever the
    // padding said, so a bad pad and a bad MAC take the same time.
    const std::size_t k = block[block_len - 1];
    unsigned good = (k + 1 + sm3_size <= block_len) ? 1u : 0u;
    const std::size_t pad = good ? k + 1 : 0;
    for (std::size_t i = 0; i < pad; ++i) good &= static_cast<unsigned>(block[block_len - 1 - i] == k);
    const std::size_t data_len = block_len - pad - sm3_size;
    auto header = record_header_data(seq_, type, data_len);
    Bytes mac = mac_.mac({header, ByteView(block, data_len)});
    const bool mac_ok = mac.size() == sm3_size && CRYPTO_memcmp(mac.data(), block + data_len, sm3_size) == 0;
    if (!(good && mac_ok) || data_len > max_plaintext) return false;
    ++seq_;
    offset = 16;
    length = data_len;
    return true;
  }

  Bytes seal_with_iv(std::uint64_t seq, std::uint8_t type, ByteView plaintext, const std::uint8_t iv[16]) {
    const std::size_t n = plaintext.size();
    auto header = record_header_data(seq, type, n);
    Bytes mac = mac_.mac({header, plaintext});
    const std::size_t k = 15 - (n + sm3_size) % 16;
    Bytes block(plaintext.begin(), plaintext.end());
    block.insert(block.end(), mac.begin(), mac.end());
    block.insert(block.end(), k + 1, static_cast<std::uint8_t>(k));
    Bytes fragment(16 + block.size());
    std::memcpy(fragment.data(), iv, 16);
    int out_len = 0;
    if (EVP_EncryptInit_ex2(ctx_.get(), sm4("CBC"), key_, iv, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx_.get(), 0) != 1 ||
        EVP_EncryptUpdate(ctx_.get(), fragment.data() + 16, &out_len, block.data(), static_cast<int>(block.size())) !=
            1) {
      return {};
    }
    OPENSSL_cleanse(block.data(), block.size());
    return fragment;
  }

 private:
  HmacSm3 mac_;
  CipherCtxPtr ctx_;
  std::uint8_t key_[16];
};

class GcmCipher final : public RecordCipher {
 public:
  explicit GcmCipher(const DirectionKeys& keys) : gcm_(keys.key.data()) { std::memcpy(fixed_iv_, keys.iv.data(), 4); }

  bool seal_append(std::uint8_t type, ByteView plaintext, Bytes& out) override {
    const std::size_t n = plaintext.size();
    // The explicit nonce is the sequence number: unique per key, which is all GCM asks.
    std::uint8_t nonce[12];
    std::memcpy(nonce, fixed_iv_, 4);
    put_u64(nonce + 4, seq_);
    auto aad = record_header_data(seq_, type, n);
    const std::size_t at = out.size();
    out.resize(at + 8 + n + 16);
    std::uint8_t* fragment = out.data() + at;
    std::memcpy(fragment, nonce + 4, 8);
    if (!gcm_.seal(nonce, aad, plaintext.data(), fragment + 8, n, fragment + 8 + n)) {
      out.resize(at);
      return false;
    }
    ++seq_;
    return true;
  }

  bool open_in_place(std::uint8_t type, std::uint8_t* fragment, std::size_t len, std::size_t& offset,
                     std::size_t& length) override {
    if (len < 24 || len > max_fragment) return false;
    const std::size_t n = len - 24;
    if (n > max_plaintext) return false;
    std::uint8_t nonce[12];
    std::memcpy(nonce, fixed_iv_, 4);
    std::memcpy(nonce + 4, fragment, 8);  // the sender's choice; take it as sent
    auto aad = record_header_data(seq_, type, n);
    if (!gcm_.open(nonce, aad, fragment + 8, fragment + 8, n, fragment + 8 + n)) return false;
    ++seq_;
    offset = 8;
    length = n;
    return true;
  }

 private:
  Sm4Gcm gcm_;
  std::uint8_t fixed_iv_[4];
};

}  // namespace

std::unique_ptr<RecordCipher> make_record_cipher(std::uint16_t suite, const DirectionKeys& keys) {
  if (suite == ecc_sm4_gcm_sm3 && keys.key.size() == 16 && keys.iv.size() == 4) return std::make_unique<GcmCipher>(keys);
  if (suite == ecc_sm4_cbc_sm3 && keys.key.size() == 16 && keys.mac_key.size() == 32) {
    return std::make_unique<CbcCipher>(keys);
  }
  return nullptr;
}

Bytes seal_cbc_with_iv(const DirectionKeys& keys, std::uint64_t seq, std::uint8_t type, ByteView plaintext,
                       const std::uint8_t iv[16]) {
  CbcCipher cipher(keys);
  return cipher.seal_with_iv(seq, type, plaintext, iv);
}

}  // namespace ntls
