// The seam between the interface and the core: every command the interface invokes and every event
// it listens to is declared in the tables, every declared event is sent by the core and heard by
// the interface, and the cancel texts the interface recognises are the core's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "commands/events.hpp"
#include "commands/export/folder_choice.hpp"
#include "commands/pack_build/selection/change_detection.hpp"
#include "dispatch/command_table.hpp"
#include "platform/app_config.hpp"
#include "support/interface_names.hpp"

namespace {

namespace fs = std::filesystem;
using vl::test::InterfaceNames;
using vl::test::NameUse;

const fs::path source_root = VL_SOURCE_DIR;
const fs::path interface_root = source_root / "frontend" / "src";

// The bridge modules hand a caller's name through; every other call names its command itself.
const std::set<std::string> bridge_modules = {"lib/core.ts", "lib/invoke.ts", "lib/event.ts"};

// Declared events that the core sends and the interface does not listen to: each is kept because
// other listeners of the window may hear it (the light-hearted build line, the per-stage progress
// text beside the stage event, the export's progress values).
const std::set<std::string> sent_without_listener = {"qv://progress-easter", "varnelith-progress",
                                                     "qv://export-progress"};

const InterfaceNames& interface_names() {
  static const InterfaceNames names = vl::test::scan_interface_tree(interface_root, bridge_modules);
  return names;
}

std::string uses_text(const std::vector<NameUse>& uses) {
  std::string out;
  for (const NameUse& u : uses) out += "\n  " + u.where + ": \"" + u.name + "\"";
  return out;
}

// The event constants of the core by their C++ name, from the same table the core compiles.
struct EventConstant {
  std::string_view id;
  std::string_view name;
};
constexpr EventConstant event_constants[] = {
#define VL_EVENT(id, name, ...) {#id, name},
#include "commands/events.def"
#undef VL_EVENT
};

// The C++ sources that mention each event constant as `events::{id}`, the table's header aside.
std::map<std::string, std::vector<std::string>> event_senders() {
  std::map<std::string, std::vector<std::string>> senders;
  for (const auto& entry : fs::recursive_directory_iterator(source_root / "src")) {
    const fs::path& path = entry.path();
    if (!entry.is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".hpp")) continue;
    if (path.filename() == "events.hpp") continue;
    const std::string text = vl::test::read_whole_file(path);
    for (const EventConstant& e : event_constants) {
      const std::string use = "events::" + std::string(e.id);
      for (std::size_t at = text.find(use); at != std::string::npos; at = text.find(use, at + 1)) {
        const std::size_t end = at + use.size();
        if (end < text.size() && vl::test::detail::ident_char(text[end])) continue;  // a longer name
        senders[std::string(e.name)].push_back(path.lexically_relative(source_root).generic_string());
        break;
      }
    }
  }
  return senders;
}

TEST(InterfaceNameScan, ReadsTheNameOfEveryFormOfCall) {
  const struct {
    std::string_view text;
    std::vector<std::string> commands;
    std::vector<std::string> events;
    std::size_t unreadable;
  } cases[] = {
      {"invokeCommand('list_projects');", {"list_projects"}, {}, 0},
      {"invokeCommand<ProjectMetadata[]>(\"load_project\", { projectId });", {"load_project"}, {}, 0},
      {"invokeCommand<{ pages: { id: string }[]; next?: string | null }>(\n  'list_pages',\n  { a });",
       {"list_pages"},
       {},
       0},
      {"listen<Json>('qv://progress-stage', (e) => on(e.payload));", {}, {"qv://progress-stage"}, 0},
      {"listen('about-varnelith', () => open())", {}, {"about-varnelith"}, 0},
      {"import { invokeCommand as call } from './invoke';\ncall('get_settings');", {"get_settings"}, {}, 0},
      {"// invokeCommand('commented_out')\n/* listen('nor-this') */", {}, {}, 0},
      {"const s = \"invokeCommand('in_a_string')\"; const t = `listen('in_a_template')`;", {}, {}, 0},
      {"const re = /invokeCommand\\('x'\\)/g; invokeCommand('after_regex');", {"after_regex"}, {}, 0},
      {"<p>Don't worry</p>\n<b>{x}</b>; invokeCommand('after_jsx');", {"after_jsx"}, {}, 0},
      {"invokeCommand(name, args);", {}, {}, 1},
      {"invokeCommand(`get_${kind}`);", {}, {}, 1},
      {"invokeCommand('a' + b);", {}, {}, 1},
      {"export async function invokeCommand<T>(command: string) {}", {}, {}, 0},
  };
  for (const auto& c : cases) {
    InterfaceNames got;
    vl::test::scan_interface_file("case.tsx", c.text, got);
    std::vector<std::string> commands, events;
    for (const NameUse& u : got.commands) commands.push_back(u.name);
    for (const NameUse& u : got.events) events.push_back(u.name);
    EXPECT_EQ(commands, c.commands) << c.text;
    EXPECT_EQ(events, c.events) << c.text;
    EXPECT_EQ(got.unreadable.size(), c.unreadable) << c.text;
  }
}

TEST(InterfaceSeam, FindsTheInterfaceCalls) {
  // A scan that found nothing would pass every check below.
  EXPECT_GE(interface_names().commands.size(), 50u);
  EXPECT_GE(interface_names().events.size(), 10u);
}

TEST(InterfaceSeam, EveryCallNamesItsCommandOrEventAsOneLiteral) {
  EXPECT_TRUE(interface_names().unreadable.empty())
      << "these calls name what they call with something other than one string literal, which no "
         "test can check against the tables:"
      << uses_text(interface_names().unreadable);
}

TEST(InterfaceSeam, EveryInvokedCommandIsDeclared) {
  std::vector<NameUse> undeclared;
  for (const NameUse& use : interface_names().commands) {
    if (use.name.starts_with(vl::platform::plugin_command_prefix)) {
      if (!vl::platform::is_granted_plugin_command(use.name)) undeclared.push_back(use);
    } else if (!vl::app::find_command(use.name)) {
      undeclared.push_back(use);
    }
  }
  EXPECT_TRUE(undeclared.empty()) << "invoked by the interface, not in commands.def (nor a granted plugin command):"
                                  << uses_text(undeclared);
}

TEST(InterfaceSeam, EveryEventListenedToIsDeclared) {
  std::vector<NameUse> undeclared;
  for (const NameUse& use : interface_names().events) {
    if (!vl::commands::events::find_event(use.name)) undeclared.push_back(use);
  }
  EXPECT_TRUE(undeclared.empty()) << "listened to by the interface, not in events.def:" << uses_text(undeclared);
}

TEST(InterfaceSeam, EveryDeclaredEventIsSentAndHeard) {
  const auto senders = event_senders();
  std::set<std::string> heard;
  for (const NameUse& use : interface_names().events) heard.insert(use.name);
  for (const EventConstant& e : event_constants) {
    const std::string name(e.name);
    EXPECT_TRUE(senders.contains(name)) << name << " is declared in events.def, and no C++ source sends events::"
                                        << e.id;
    if (sent_without_listener.contains(name)) {
      EXPECT_FALSE(heard.contains(name)) << name << " is heard now: take it off the list of events sent unheard";
    } else {
      EXPECT_TRUE(heard.contains(name)) << name << " is declared in events.def, and the interface never listens to it";
    }
  }
  for (const std::string& name : sent_without_listener) {
    EXPECT_NE(vl::commands::events::find_event(name), nullptr) << name << " is no declared event";
  }
}

// The value of `export const {constant} = '...'` in a module of the interface.
std::string interface_constant(const fs::path& module, std::string_view constant) {
  const auto tokens = vl::test::lex_typescript(vl::test::read_whole_file(module));
  for (std::size_t k = 0; k + 2 < tokens.size(); ++k) {
    if (tokens[k].text == constant && tokens[k + 1].text == "=" &&
        tokens[k + 2].kind == vl::test::TsToken::Kind::string) {
      return tokens[k + 2].text;
    }
  }
  return "(no constant " + std::string(constant) + " in " + module.string() + ")";
}

TEST(InterfaceSeam, CancelTextsAreTheCoresOwn) {
  const fs::path api = interface_root / "lib" / "api.ts";
  EXPECT_EQ(interface_constant(api, "BUILD_CANCELLED_MESSAGE"), vl::commands::build::cancelled_message);
  EXPECT_EQ(interface_constant(api, "EXPORT_CONTEXT_USER_CANCELLED_MESSAGE"),
            vl::commands::exporting::export_cancelled_text);
}

}  // namespace
