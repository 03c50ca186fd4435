// Contribution and provenance commands: thin bodies over the resolver beside them and the
// project store's provenance search.
#include "commands/contribution/contribution_commands.hpp"

#include "commands/blocking.hpp"
#include "commands/contribution/resolve.hpp"
#include "store/provenance.hpp"

namespace vl::commands {

// Runs each command's work through run_blocking_task and turns the outcome into a Reply: an error
// is passed on unchanged, one of kind `thrown` included, and a success becomes a JSON value. The
// lambdas capture the arguments by reference, which holds because the task is waited for before
// the body returns.
Reply resolve_contribution_command(Context& ctx, std::string response_text, std::string context_pack_path) {
  auto resolved = run_blocking_task(
      ctx, [&] { return contribution::resolve_contribution(response_text, std::filesystem::path(context_pack_path)); });
  if (!resolved.ok()) return std::move(resolved).error();
  return json::to_value(*resolved);
}

Reply generate_contribution_report_command(Context& ctx, std::string response_text, std::string context_pack_path,
                                           std::optional<std::string> output_path) {
  // The paths are built inside the task, so an exception from the conversion also becomes an
  // error. Without an output path the generator receives an empty optional.
  auto generated = run_blocking_task(ctx, [&] {
    std::optional<std::filesystem::path> output;
    if (output_path) output = std::filesystem::path(*output_path);
    return contribution::generate_contribution_report(response_text, std::filesystem::path(context_pack_path), output);
  });
  if (!generated.ok()) return std::move(generated).error();
  return json::Value(std::move(*generated));
}

Reply query_provenance_command(Context& ctx, std::string section_id) {
  auto found = run_blocking_task(ctx, [&] { return store::query_section_provenance(section_id); });
  if (!found.ok()) return std::move(found).error();
  return json::to_value(*found);
}

}  // namespace vl::commands
