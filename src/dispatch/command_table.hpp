// The table of the 83 commands: name, run mode and wrapper. Matching is exact, byte for byte.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "commands/context.hpp"
#include "json/value.hpp"

namespace vl::app {

enum class Mode { now, task };

// Receives the one reply of an invocation.
using ReplyFn = std::function<void(commands::Reply)>;

// Decodes the arguments, runs the body and answers, all on the calling thread.
using Wrapper = void (*)(commands::Context&, const json::Value& args, const ReplyFn& reply);

struct Command {
  std::string_view name;
  Mode mode;
  Wrapper run;
  std::size_t key_count;
};

std::span<const Command> command_table();
// Null for a name outside the table.
const Command* find_command(std::string_view name);

}  // namespace vl::app
