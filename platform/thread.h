// platform/thread.h - a thread of the program's own, started and joined by its owner.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace platform {

// Runs one function on a thread of its own, started at construction. The
// owner joins it before it goes out of scope or is given another thread (as
// with std::thread, a thread still joinable then ends the program).
class Thread {
 public:
  Thread() = default;
  explicit Thread(std::function<void()> body) : thread_(std::move(body)) {}

  bool joinable() const { return thread_.joinable(); }
  // Waits for the function to return.
  void join() { thread_.join(); }

 private:
  std::thread thread_;
};

}  // namespace platform
