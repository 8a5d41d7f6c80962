#include "server/users.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <sstream>

#include "platform/ascii_words.h"
#include "platform/files.h"
#include "server/words.h"

namespace server {

namespace {

// PBKDF2-HMAC-SHA256 work factor for new hashes. Each stored hash keeps its
// own count, so raising this later needs no migration.
constexpr int pbkdf2_iterations = 100000;
constexpr std::size_t salt_bytes = 16;
constexpr std::size_t hash_bytes = 32;

std::string to_hex(const unsigned char* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

bool from_hex(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.size() % 2 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  out.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int hi = value(hex[i]), lo = value(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return true;
}

bool derive(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* out, std::size_t out_len) {
  return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                           static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(out_len),
                           out) == 1;
}

}  // namespace

bool valid_user_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
              c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

UserStore::UserStore(std::string data_dir) : path_(std::move(data_dir) + "/users") {}

std::vector<UserRecord> UserStore::load() const {
  std::vector<UserRecord> users;
  std::istringstream in(platform::read_file(path_).value_or(""));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    UserRecord u;
    int admin = 0;
    if (fields >> u.name >> admin >> u.salt_hex >> u.iterations >> u.hash_hex) {
      u.admin = admin != 0;
      users.push_back(std::move(u));
    }
  }
  return users;
}

bool UserStore::empty() const {
  std::lock_guard lock(mutex_);
  return load().empty();
}

platform::Status UserStore::add_user(std::string_view name, std::string_view password, bool admin,
                                     UserChange change) {
  if (!valid_user_name(name)) {
    return platform::Status::failure("a user name is 1 to 64 letters, digits, '_', '$' or '#'");
  }
  if (password.empty()) {
    return platform::Status::failure("the password is empty");
  }
  std::vector<unsigned char> salt(salt_bytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return platform::Status::failure("no random bytes for the salt");
  }
  unsigned char hash[hash_bytes];
  if (!derive(password, salt, pbkdf2_iterations, hash, sizeof hash)) {
    return platform::Status::failure("hashing the password failed");
  }
  std::lock_guard lock(mutex_);
  std::vector<UserRecord> users = load();
  UserRecord fresh{std::string(name), admin || users.empty(), to_hex(salt.data(), salt.size()), pbkdf2_iterations,
                   to_hex(hash, sizeof hash)};
  OPENSSL_cleanse(hash, sizeof hash);
  bool replaced = false;
  for (UserRecord& u : users) {
    if (platform::iequals(u.name, name)) {
      fresh.admin = fresh.admin || u.admin;
      u = fresh;
      replaced = true;
    }
  }
  if (replaced && change == UserChange::add_new) {
    return platform::Status::failure("user " + std::string(name) +
                                     " exists already; --reset-password gives it a new password");
  }
  if (!replaced && change == UserChange::reset_password) {
    return platform::Status::failure("there is no user " + std::string(name) +
                                     " to give a new password; leave out --reset-password to add it");
  }
  if (!replaced) users.push_back(fresh);
  // Write a new file and rename it over the old one, so a crash never leaves
  // a half-written user list.
  std::string temp = path_ + ".new";
  std::string content;
  for (const UserRecord& u : users)
    content += u.name + ' ' + (u.admin ? '1' : '0') + ' ' + u.salt_hex + ' ' + std::to_string(u.iterations) + ' ' +
               u.hash_hex + '\n';
  if (platform::Status written = platform::write_private_file(temp, content); !written) {
    platform::remove_file(temp);
    return written;
  }
  if (!platform::rename_file(temp, path_)) {
    return platform::Status::failure("cannot replace " + path_);
  }
  return {};
}

std::optional<UserRecord> UserStore::find(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (UserRecord& u : load())
    if (platform::iequals(u.name, name)) return u;
  return std::nullopt;
}

std::optional<UserRecord> UserStore::check_password(std::string_view name, std::string_view password) const {
  std::vector<UserRecord> users;
  {
    std::lock_guard lock(mutex_);
    users = load();
  }
  const UserRecord* user = nullptr;
  for (const UserRecord& u : users) {
    if (platform::iequals(u.name, name)) {
      user = &u;
      break;
    }
  }
  std::vector<unsigned char> salt, want;
  bool usable = user && from_hex(user->salt_hex, salt) && from_hex(user->hash_hex, want) && !want.empty() &&
                user->iterations > 0;
  int iterations = pbkdf2_iterations;
  if (usable) {
    iterations = user->iterations;
  } else {
    // An unknown name costs the same derivation as the known ones (the work
    // factor of the first user), so the time of the answer does not tell
    // which names exist.
    for (const UserRecord& u : users) {
      if (u.iterations > 0) {
        iterations = u.iterations;
        break;
      }
    }
    salt.assign(salt_bytes, 0);
    want.assign(hash_bytes, 0);
  }
  std::vector<unsigned char> got(want.size());
  if (!derive(password, salt, iterations, got.data(), got.size())) return std::nullopt;
  bool same = CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
  OPENSSL_cleanse(got.data(), got.size());
  if (!usable || !same) return std::nullopt;
  return *user;
}

}  // namespace server
