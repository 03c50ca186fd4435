// Result<T>: a value or one error. Errors cross function boundaries as values, not exceptions; the
// kind lets control flow tell a cancel (or a thrown body) from a failure without reading the text.
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace vl {

enum class ErrorKind {
  failed,     // the ordinary failure: its text says what went wrong
  cancelled,  // the user stopped the work
  thrown,     // work on another thread threw; the text is the exception's
  gone,       // the source answered that the item is no longer there (404, 410): it was removed
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::failed;
  // Its line is on standard error already, written where the failure arose (utils::reported).
  bool reported = false;
  bool cancelled() const { return kind == ErrorKind::cancelled; }
  bool gone() const { return kind == ErrorKind::gone; }
};

// fail("Failed to read {}: {}", path, why) builds an Error that converts to any Result<T>.
template <class... Args>
Error fail(fmt::format_string<Args...> format, Args&&... args) {
  return Error{fmt::format(format, std::forward<Args>(args)...)};
}
inline Error fail_text(std::string text) { return Error{std::move(text)}; }
// A cancel: the text is what the user is told, the kind is what callers test.
inline Error cancel_text(std::string text) { return Error{std::move(text), ErrorKind::cancelled}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Error> &&
             !std::is_same_v<std::remove_cvref_t<U>, Result>)
  Result(U&& value) : state_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(state_);
  }
  const T& value() const& {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(state_);
  }
  T&& value() && {
    assert(ok() && "value() of a failed Result");
    return std::get<0>(std::move(state_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(state_);
  }
  Error&& error() && {
    assert(!ok() && "error() of a successful Result");
    return std::get<1>(std::move(state_));
  }

 private:
  std::variant<T, Error> state_;
};

// Result<void>: success carries nothing.
struct Ok {};
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Ok) {}
  Result(Error error) : error_(std::move(error)), failed_(true) {}
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(failed_ && "error() of a successful Result");
    return error_;
  }
  Error&& error() && {
    assert(failed_ && "error() of a successful Result");
    return std::move(error_);
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace vl

// Early return of a failed Result: VL_TRY(auto x, f()); or VL_TRY_VOID(g());
#define VL_CONCAT_INNER(a, b) a##b
#define VL_CONCAT(a, b) VL_CONCAT_INNER(a, b)
#define VL_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                 \
  if (!tmp.ok()) return std::move(tmp).error(); \
  decl = std::move(tmp).value()
#define VL_TRY(decl, expr) VL_TRY_IMPL(VL_CONCAT(vl_try_, __LINE__), decl, expr)
#define VL_TRY_VOID(expr)                                 \
  do {                                                    \
    auto vl_try_void = (expr);                            \
    if (!vl_try_void.ok()) return std::move(vl_try_void).error(); \
  } while (0)
