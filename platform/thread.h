// platform/thread.h - a thread of the program's own, started and joined by its owner.
#pragma once

#include <functional>
#include <memory>

namespace platform {

// Runs one function on a thread of its own, started at construction. The
// owner joins it before it goes out of scope or is given another thread (as
// with std::thread, a thread still joinable then ends the program). The
// system's thread type stays out of this header, so the headers that hold a
// Thread do not bring it to everything that includes them.
class Thread {
 public:
  Thread() noexcept;
  // Throws (std::system_error, std::bad_alloc) when the system gives no thread
  // or no memory for it.
  explicit Thread(std::function<void()> body);
  Thread(Thread&&) noexcept;
  Thread& operator=(Thread&&) noexcept;
  ~Thread();

  // True from the start until join().
  bool joinable() const;
  // Waits for the function to return.
  void join();

 private:
  struct Running;
  std::unique_ptr<Running> running_;
};

}  // namespace platform
