#include "cipher/envelope.h"

#include <algorithm>
#include <cstring>

#include "cipher/wipe.h"
#include "platform/random.h"

namespace cipher {

std::size_t regroup_login_text(std::uint8_t* text, std::size_t length) {
  const std::size_t groups = length / text_group;
  // From the last group down, so that no group is overwritten before it moves.
  for (std::size_t k = groups; k >= 1; --k) {
    std::memmove(text + envelope_block * k, text + text_group * k, text_group);
    text[envelope_block * k - 2] = filler_byte;
    text[envelope_block * k - 1] = filler_byte;
  }
  return envelope_block * groups + length % text_group;
}

std::size_t encrypt_blocks(std::uint8_t* buffer, std::size_t length, const Number256& e, const Number256& n) {
  Number256 block;
  std::size_t at = 0;
  for (; length - at >= envelope_block; at += envelope_block) {
    std::memcpy(block.data(), buffer + at, envelope_block);
    modexp_256(block, block, e, n);
    std::memcpy(buffer + at, block.data(), envelope_block);
  }
  block.fill(0);
  std::memcpy(block.data(), buffer + at, length - at);
  modexp_256(block, block, e, n);
  std::memcpy(buffer + at, block.data(), envelope_block);
  wipe(block.data(), block.size());
  return at + envelope_block;
}

void mix_password_into_key(ConnectionKey& key, std::string_view password) {
  if (!password.empty()) {
    for (std::size_t j = 0; j < key.size(); ++j) key[j] ^= static_cast<std::uint8_t>(password[j % password.size()]);
  }
  key[31] &= 0x7F;
}

bool make_connection_key(ConnectionKey& key, std::string_view password) {
  if (!platform::secure_random_bytes(key.data(), key.size())) {
    wipe(key.data(), key.size());
    return false;
  }
  mix_password_into_key(key, password);
  return true;
}

std::size_t build_envelope(std::array<std::uint8_t, envelope_capacity>& buffer, const ConnectionKey& key,
                           std::string_view login_text, const Number256& e, const Number256& n) {
  buffer.fill(0);
  if (login_text.size() > max_envelope_text || login_text.find('\0') != std::string_view::npos) return 0;
  std::memcpy(buffer.data(), key.data(), key.size());
  std::memcpy(buffer.data() + envelope_block, login_text.data(), login_text.size());
  const std::size_t regrouped = regroup_login_text(buffer.data() + envelope_block, login_text.size());
  // The key block, the full groups and the block with the terminator.
  return encrypt_blocks(buffer.data(), envelope_block + regrouped + 1, e, n);
}

EnvelopeOpener::~EnvelopeOpener() {
  wipe(key_.data(), key_.size());
  wipe(d_.data(), d_.size());
  if (!text_.empty()) wipe(text_.data(), text_.size());
}

EnvelopeOpener::Step EnvelopeOpener::add_block(const std::uint8_t* block) {
  if (done_) return Step::malformed;
  Number256 plain;
  std::memcpy(plain.data(), block, plain.size());
  modexp_256(plain, plain, d_, n_);
  const std::size_t index = blocks_++;
  Step step = Step::need_more;
  if (index == 0) {
    key_ = plain;
  } else {
    const auto group_end = plain.begin() + text_group;
    const auto terminator = std::find(plain.begin(), group_end, std::uint8_t{0});
    text_.append(plain.begin(), terminator);
    if (terminator != group_end) {
      step = Step::complete;
    } else if (plain[30] != filler_byte || plain[31] != filler_byte) {
      step = Step::malformed;
    } else if (blocks_ * envelope_block >= envelope_capacity) {
      step = Step::malformed;  // the sender's buffer ends here without a terminator
    }
  }
  wipe(plain.data(), plain.size());
  if (step != Step::need_more) done_ = true;
  return step;
}

}  // namespace cipher
