// A stored project with a built pack written in code (combined files, navigation, manifests), a
// recording event sink and a context whose blocking work runs inline, for the export's tests.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "context_pack/pack_navigation.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "platform/native_dialogs.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "support/event_sinks.hpp"
#include "utils/app_dirs.hpp"
#include "utils/test_env.hpp"

namespace vl::test {

// One document of a fixture pack.
struct FixtureDoc {
  std::string file_id;
  std::string name;
  std::string body;
};

// Combined text with section declarations and its navigation record, as the build writes them.
inline std::pair<std::string, context_pack::ContextPackNavigationV1> combined_with_navigation(
    const std::vector<FixtureDoc>& docs, const std::string& file_tree = "# File Structure\n\n- docs/\n") {
  // The tree text goes only to the emitter. The returned text starts with the first declaration,
  // so a test that wants the tree in its combined file has to add it.
  context_pack::CombineNavEmitter emitter(file_tree);
  std::string text;
  for (const FixtureDoc& d : docs) {
    // Each document goes through begin_doc, its body and finish_doc before the next one starts,
    // which keeps the record in the order of the text.
    auto declaration = emitter.begin_doc(d.file_id, d.name, "document", "docs/" + d.name);
    EXPECT_TRUE(declaration.ok());
    text += *declaration;
    text += d.body;
    // finish_doc gets the very body just appended. A different string here would make the
    // navigation disagree with the text.
    EXPECT_TRUE(emitter.finish_doc(d.body).ok());
  }
  // This uses up the emitter, so it has to come after the last document.
  auto navigation = std::move(emitter).into_navigation_v1();
  EXPECT_TRUE(navigation.ok());
  return {text, *navigation};
}

class ExportFixture : public AppDataTest {
 public:
  void SetUp() override {
    AppDataTest::SetUp();
    auto created = store::create_new_project(std::string("Field Notes"), std::nullopt, std::string("folder"));
    // A failed assertion here makes gtest skip the test body, so tests can use project_ and the
    // paths without checking them.
    ASSERT_TRUE(created.ok()) << created.error().text;
    project_ = *created;
    auto pack = utils::library_project_dir(project_.internal_folder_name);
    ASSERT_TRUE(pack.ok());
    pack_ = *pack;
    combined_ = pack_ / "combined";
    std::filesystem::create_directories(combined_);
  }

  void save_project() { ASSERT_TRUE(store::save_project_metadata(project_.project_id, project_).ok()); }
  // Reads from the store, not from project_, so a test sees what was really written. A failed load
  // is recorded and gives a default project.
  model::ProjectMetadata reload() {
    auto p = store::load_project_metadata(project_.project_id);
    EXPECT_TRUE(p.ok());
    return p.ok() ? *p : model::ProjectMetadata{};
  }

  void write_combined(const std::string& name, const std::string& text) { write_file(combined_ / name, text); }
  void write_navigation(const context_pack::ContextPackNavigationV1& navigation) {
    write_combined("varnelith_pack_navigation.json", context_pack::write_navigation_json(navigation));
  }

  RecordingSink sink_;
  std::unique_ptr<platform::ScriptedDialogs> dialogs_ = std::make_unique<platform::ScriptedDialogs>();
  // The work has ended when this callable returns, so a test can check sink_ without waiting.
  // sink_ must stay declared above, since members are initialised in that order.
  commands::Context ctx_{sink_, [](std::function<void()> work) { work(); }, nullptr};
  model::ProjectMetadata project_;
  std::filesystem::path pack_;
  std::filesystem::path combined_;
};

}  // namespace vl::test
