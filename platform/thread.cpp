#include "platform/thread.h"

#include <thread>
#include <utility>

namespace platform {

struct Thread::Running {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : running_(std::make_unique<Running>()) {
  running_->thread = std::thread(std::move(body));
}

Thread::Thread() noexcept = default;
Thread::Thread(Thread&&) noexcept = default;
Thread& Thread::operator=(Thread&&) noexcept = default;
Thread::~Thread() = default;

bool Thread::joinable() const { return running_ && running_->thread.joinable(); }

void Thread::join() { running_->thread.join(); }

}  // namespace platform
