// Runs a command's file-system or database work as one task on the pool for blocking work and
// waits for it. Work that answers a Result gives it back as it is; work that throws (a library's
// exception, memory) gives an error of kind `thrown` with the exception's text, which each
// command wraps in its own words with `thrown_as`.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "commands/context.hpp"

namespace vl::commands {

namespace detail {
template <class T>
struct BlockingResult {
  using type = Result<T>;
};
template <class T>
struct BlockingResult<Result<T>> {
  using type = Result<T>;
};
}  // namespace detail

// The answer of blocking work returning T: Result<T>, and Result<X> itself for a Result<X>.
template <class F>
using BlockingResult = typename detail::BlockingResult<std::invoke_result_t<F&>>::type;

template <class F>
BlockingResult<F> run_blocking_task(Context& ctx, F&& work) {
  std::optional<BlockingResult<F>> answer;
  std::string failure = "the task ended without an answer";
  ctx.run_blocking([&]() noexcept {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        work();
        answer.emplace();
      } else {
        answer.emplace(work());
      }
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!answer) return Error{std::move(failure), ErrorKind::thrown};
  return std::move(*answer);
}

// "{wording}: {exception}" for an error of a thrown task; any other error as it is.
inline Error thrown_as(Error error, std::string_view wording) {
  if (error.kind != ErrorKind::thrown) return error;
  return fail("{}: {}", wording, error.text);
}

}  // namespace vl::commands
