// The command table, built from commands.def.
#include "dispatch/command_table.hpp"

#include <array>

#include "commands/contribution/contribution_commands.hpp"
#include "commands/google/drive.hpp"
#include "commands/export/export_commands.hpp"
#include "commands/local/filesystem.hpp"
#include "commands/google/gmail.hpp"
#include "commands/accounts/google_auth.hpp"
#include "commands/knowledge/knowledge_commands.hpp"
#include "commands/local/local_ai.hpp"
#include "commands/accounts/microsoft_auth.hpp"
#include "commands/microsoft/microsoft_graph.hpp"
#include "commands/projects/migrate.hpp"
#include "commands/projects/projects.hpp"
#include "commands/projects/settings.hpp"
#include "commands/pack_build/pack_build_commands.hpp"
#include "dispatch/arguments.hpp"

namespace vl::app {

// Builds the command table at compile time from commands.def and looks commands up in it by name.
// Each macro entry becomes one Command holding a name, a mode, an adapter instantiated for its
// body and argument keys, and the number of those keys. Compile-time checks cover the finished
// table, and find_command() hands out pointers into it. The error builder here words a bad
// argument the same way for callers elsewhere.
std::string argument_error(std::string_view key, std::string_view command, std::string_view cause) {
  std::string out = "invalid args `";
  out += key;
  out += "` for command `";
  out += command;
  out += "`: ";
  out += cause;
  return out;
}

namespace {

// Lets the macro count its trailing keys in a constant expression; no keys gives 0.
template <class... Keys>
constexpr std::size_t count_keys(Keys...) {
  return sizeof...(Keys);
}

using namespace vl::commands;

// VL_COMMAND must be defined before the include that expands it. __VA_OPT__ drops the comma for a
// command without keys.
constexpr Command table[] = {
#define VL_COMMAND(name, mode, body, ...) \
  {name, Mode::mode, &adapt<name, &body __VA_OPT__(, ) __VA_ARGS__>, count_keys(__VA_ARGS__)},
#include "dispatch/commands.def"
#undef VL_COMMAND
};

// Compares each pair once, at compile time. find_command() returns the first match, so a second
// entry of the same name could not be reached.
constexpr bool names_are_unique() {
  for (std::size_t a = 0; a < std::size(table); ++a)
    for (std::size_t b = a + 1; b < std::size(table); ++b)
      if (table[a].name == table[b].name) return false;
  return true;
}
static_assert(names_are_unique(), "two commands share a name");
static_assert(std::size(table) == 83, "the front end knows 83 commands");

}  // namespace

// The span views static storage, so it stays valid while the program runs.
std::span<const Command> command_table() { return table; }

const Command* find_command(std::string_view name) {
  // 83 names: a linear scan with a length test first is a handful of comparisons.
  for (const auto& c : table) {
    if (c.name.size() == name.size() && c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace vl::app
