// platform/secret.h - bytes that hold a password, overwritten when they go.
#pragma once

#include <string>
#include <utility>

namespace platform {

// Overwrites the whole storage of the string (its capacity, so the short-string
// buffer too) with zeros and leaves it empty. The compiler may not drop it as a
// dead store.
inline void wipe(std::string& text) {
  text.resize(text.capacity());
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// A password or similar secret. Never copied by accident: a copy is made only
// by asking for text(); the storage is wiped when the value goes, and a move
// wipes what the moved-from string may still hold.
// Keeps the process's memory, and so any secret in it, out of core dumps and
// out of reach of other processes of the same user (ptrace, /proc/PID/mem):
// the process is marked not dumpable and its core size limit set to zero.
// For the rest of the process's life (the programs it starts inherit the
// zero soft core limit, and may raise it). False when the system refused
// either step.
bool keep_secrets_out_of_dumps();

class SecretText {
 public:
  SecretText() = default;
  // Takes the bytes over and wipes what the source string may still hold.
  explicit SecretText(std::string&& text) : text_(std::move(text)) { wipe(text); }
  SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  SecretText& operator=(SecretText&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { wipe(text_); }

  const std::string& text() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  std::string text_;
};

}  // namespace platform
