// platform/result.h - what the floors below the console's output return when
// something can fail: success, or the reason in words. No floor throws to
// another; a caller that shows the reason decides how it is worded on screen.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace platform {

// Success, or a failure with its reason (a failure whose cause is unknown may
// have none: its caller words that case).
class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status failure(std::string reason) {
    Status s;
    s.failed_ = true;
    s.reason_ = std::move(reason);
    return s;
  }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Empty on success.
  const std::string& reason() const { return reason_; }

 private:
  bool failed_ = false;
  std::string reason_;
};

// A value, or a failure with its reason. Converts from either.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a success
  // From a failed status only.
  Result(Status failed) : status_(std::move(failed)) {}  // NOLINT: a failed status is a failure
  static Result failure(std::string reason) { return Result(Status::failure(std::move(reason))); }

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Empty on success.
  const std::string& reason() const { return status_.reason(); }
  Status status() const { return ok() ? Status() : status_; }

  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  T take() { return std::move(*value_); }
  // The value, or `other` for a failure.
  T value_or(T other) && { return ok() ? std::move(*value_) : std::move(other); }

 private:
  std::optional<T> value_;
  Status status_;
};

}  // namespace platform
