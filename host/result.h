#pragma once
// The one way a call fails: it gives its value, or the reason there is none. In the host layer
// the reason is the errno code; a layer above with outcomes of its own (the file base's) gives
// those instead. Shaped after C++23's std::expected: a caller tests it as it would an optional
// (if (!x), *x, x->) and asks x.error() for the reason, never errno after the call (a later
// call, or a destructor on the way out, may have changed errno since).
//
// status is result<void>, for a call that gives nothing but success or its reason.

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

namespace host {

// Why a call failed: an errno value such as ENOENT or EWOULDBLOCK, or a layer's own outcome.
template <class E = int>
struct failure {
  E code;
};
template <class E>
failure(E) -> failure<E>;

// The failure that the system call just made reported in errno.
inline failure<int> lasterror() { return failure<int>{errno}; }

template <class T, class E = int>
class result;

template <class T>
inline constexpr bool isresult = false;
template <class T, class E>
inline constexpr bool isresult<result<T, E>> = true;

template <class T, class E>
class result {
 public:
  result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  result(failure<E> why) : error_(why.code) {}   // NOLINT: and so is a failure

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
  // The reason of the failure; E's zero value when there is a value.
  E error() const { return error_; }

  // A value compares equal to a result that holds an equal one.
  template <class U>
  requires(!isresult<U>) friend bool operator==(const result& r, const U& value) {
    return r.value_.has_value() && *r.value_ == value;
  }

 private:
  std::optional<T> value_;
  E error_{};
};

template <class E>
class result<void, E> {
 public:
  result() = default;
  result(failure<E> why) : failed_(true), error_(why.code) {}  // NOLINT: a failure is a result

  explicit operator bool() const { return !failed_; }
  bool has_value() const { return !failed_; }
  // The reason of the failure; E's zero value on success.
  E error() const { return error_; }

 private:
  bool failed_ = false;  // apart from the code, so that no code, not even 0, reads as success
  E error_{};
};

using status = result<void>;

// The host's words for an errno code, for a console line that says why ("Permission denied").
std::string errortext(int error);

}  // namespace host
