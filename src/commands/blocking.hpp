// Runs a command's file-system or database work as one task on the pool for blocking work and
// waits for it. The task fails when the work throws (a library's exception, memory): its text is
// then the error, which each command wraps in its own words.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/context.hpp"

namespace vl::commands {

template <class F>
Result<std::invoke_result_t<F&>> run_blocking_task(Context& ctx, F&& work) {
  using T = std::invoke_result_t<F&>;
  std::optional<T> value;
  std::string failure = "the task ended without an answer";
  ctx.run_blocking([&]() noexcept {
    try {
      value.emplace(work());
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "unknown exception";
    }
  });
  if (!value) return fail_text(std::move(failure));
  return std::move(*value);
}

}  // namespace vl::commands
