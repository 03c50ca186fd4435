// Pack build commands.
#include "commands/varnelith.hpp"

#include "commands/varnelith/pack_folders.hpp"

namespace vl::commands {

std::atomic<bool>& build_cancel_flag() {
  // A function-local static gives every caller the same flag, created on first use even when
  // threads race to it.
  static std::atomic<bool> flag{false};
  return flag;
}

Reply varnelith_project(Context&, std::string, std::optional<bool>, std::optional<bool>) {
  return not_built("varnelith_project");
}

Reply cancel_varnelith(Context&) {
  // Relaxed order is enough because the flag publishes no other data.
  build_cancel_flag().store(true, std::memory_order_relaxed);
  return json::Value(true);
}

Reply diagnose_context_selection(Context&, std::string) { return not_built("diagnose_context_selection"); }
Reply open_in_finder(Context&, std::string) { return not_built("open_in_finder"); }
Reply reveal_export_in_finder(Context& context, std::string primary_output_path) {
  // Starts as a failure, so a lambda that never ran cannot be reported as success.
  Result<void> revealed = fail("reveal did not run");
  // The lambda writes to a local by reference, so run_blocking must not return before it has
  // finished.
  context.run_blocking([&] { revealed = build::reveal_in_explorer(std::filesystem::path(primary_output_path)); });
  if (!revealed) return std::move(revealed).error();
  return json::Value();
}

}  // namespace vl::commands
