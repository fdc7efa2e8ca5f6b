#pragma once
// The one way a call tells what went wrong: a result holds either its value or the error that
// kept it from one. The error is an errno code, unless the layer that fails has outcomes of its
// own (the file base's, for one). A caller tests it as it would an optional and reads error()
// where it needs the reason, instead of errno, which the next call may change.

#include <string>
#include <utility>
#include <variant>

namespace host {

// What a failing call returns: failure(errno), failure(appendresult::locked).
template <class E>
struct failure {
  E error;
};
template <class E>
failure(E) -> failure<E>;

template <class T, class E = int>
class [[nodiscard]] result {
 public:
  result(T value) : held_(std::in_place_index<0>, std::move(value)) {}        // NOLINT: implicit
  result(failure<E> failed) : held_(std::in_place_index<1>, failed.error) {}  // NOLINT

  explicit operator bool() const { return held_.index() == 0; }
  bool hasvalue() const { return held_.index() == 0; }

  T& operator*() & { return std::get<0>(held_); }
  const T& operator*() const& { return std::get<0>(held_); }
  T&& operator*() && { return std::get<0>(std::move(held_)); }
  T* operator->() { return &std::get<0>(held_); }
  const T* operator->() const { return &std::get<0>(held_); }

  // Only of a result without a value.
  E error() const { return std::get<1>(held_); }

 private:
  std::variant<T, E> held_;
};

// A call that gives nothing back but whether it worked.
template <class E>
class [[nodiscard]] result<void, E> {
 public:
  result() = default;
  result(failure<E> failed) : failed_(true), error_(failed.error) {}  // NOLINT: implicit

  explicit operator bool() const { return !failed_; }
  bool hasvalue() const { return !failed_; }
  E error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

// The host's words for an errno code, for a console line that says why ("Permission denied").
std::string errortext(int error);

}  // namespace host
