#pragma once
// The one way a call of the host layer fails: it gives its value, or the errno code that tells
// why there is none. Shaped after C++23's std::expected: a caller tests it as it would an
// optional (if (!x), *x, x->) and asks x.error() for the reason, never errno after the call (a
// later call, or a destructor on the way out, may have changed errno since).
//
// status is result<void>, for a call that gives nothing but success or its reason.

#include <cerrno>
#include <optional>
#include <utility>

namespace host {

// Why a call failed: an errno value such as ENOENT or EWOULDBLOCK.
struct failure {
  int code;
};

// The failure that the system call just made reported in errno.
inline failure lasterror() { return failure{errno}; }

template <class T>
class result;

template <class T>
inline constexpr bool isresult = false;
template <class T>
inline constexpr bool isresult<result<T>> = true;

template <class T>
class result {
 public:
  result(T value) : value_(std::move(value)) {}
  result(failure why) : error_(why.code) {}

  explicit operator bool() const { return value_.has_value(); }
  bool has_value() const { return value_.has_value(); }
  T& operator*() & { return *value_; }
  const T& operator*() const& { return *value_; }
  T&& operator*() && { return std::move(*value_); }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }
  template <class U>
  T value_or(U&& otherwise) const& {
    return value_.value_or(std::forward<U>(otherwise));
  }
  // The errno code of the failure; 0 when there is a value.
  int error() const { return error_; }

  // A value compares equal to a result that holds an equal one.
  template <class U>
  requires(!isresult<U>) friend bool operator==(const result& r, const U& value) {
    return r.value_.has_value() && *r.value_ == value;
  }

 private:
  std::optional<T> value_;
  int error_ = 0;
};

template <>
class result<void> {
 public:
  result() = default;
  result(failure why) : failed_(true), error_(why.code) {}

  explicit operator bool() const { return !failed_; }
  bool has_value() const { return !failed_; }
  // The errno code of the failure; 0 on success.
  int error() const { return error_; }

 private:
  bool failed_ = false;  // apart from the code, so that no code, not even 0, reads as success
  int error_ = 0;
};

using status = result<void>;

}  // namespace host
