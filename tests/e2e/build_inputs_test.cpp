// What a build takes in, end to end through varnelith-invoke: a file edited while it converts is
// never recorded as current with the text read before the edit, and the program's own packs are
// never sources, wherever they lie inside a ticked folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/invoke_home.hpp"
#include "e2e/invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/temp_files.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::count_of;
using test::q;

class BuildInputsE2e : public test::InvokeHomeTest {
 protected:
  test::InvokeRun run(const std::string& name, const std::string& args, const test::OutputLineWatcher& watch = nullptr) {
    test::InvokeRun r = test::run_invoke_with_env(
        invoke_env(), name, args,
        root_.path() / "stderr.txt", watch);
    if (name == "varnelith_project") test::expect_every_pack_ref_held(library());
    return r;
  }
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }
  // A new project selecting these paths; its id and its pack folder.
  std::pair<std::string, fs::path> project_selecting(const std::string& name, const std::vector<std::string>& paths) {
    const json::Value created = ok(run("create_project", R"({"name":)" + q(name) + R"(,"rootPath":null,"rootType":"folder"})"));
    const std::string id = created.find("project_id")->as_string();
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + q(p);
    ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
    return {id, library() / created.find("internal_folder_name")->as_string()};
  }
  test::InvokeRun build(const std::string& id, const test::OutputLineWatcher& watch = nullptr) {
    return run("varnelith_project", R"({"projectId":)" + q(id) + "}", watch);
  }
  // Every combined file of a pack, one after another.
  static std::string combined_text(const fs::path& pack) {
    std::string text;
    for (const auto& entry : fs::directory_iterator(pack / "combined")) {
      if (entry.path().extension() == ".md") text += test::read_file(entry.path());
    }
    return text;
  }

};

// A ledger of some 50 MB whose first word is `word`.
void write_ledger(const fs::path& path, const std::string& word) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << word << " opens the ledger.\n";
  const std::string line = "Cargo entered at the quay, counted and signed for by the harbour master.\n";
  for (std::size_t written = 0; written < 50'000'000; written += line.size()) out << line;
}

// The word is rewritten in place, as an editor saving the file would: same size, a new time.
void edit_first_word(const fs::path& path, const std::string& word) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  file.seekp(0);
  file.write(word.data(), static_cast<std::streamsize>(word.size()));
}

TEST_F(BuildInputsE2e, AnEditWhileALargeFileConvertsReachesThePack) {
  const fs::path folder = home() / "Ledgers";
  fs::create_directories(folder);
  const fs::path ledger = folder / "ledger.txt";
  write_ledger(ledger, "Oldword");
  const auto [id, pack] = project_selecting("Ledgers", {folder.string()});

  // The edit comes while the build still waits for the file: on the stage's first word of it (the
  // conversion already started ahead) and again at its first sign of still being at work.
  int told = 0;
  const test::InvokeRun first = build(id, [&](std::string_view line) {
    if (line.find(R"("event":"qv://progress-file")") == std::string_view::npos ||
        line.find(R"("file_name":"ledger.txt")") == std::string_view::npos) {
      return;
    }
    if (++told <= 2) edit_first_word(ledger, told == 1 ? "Midword" : "Newword");
  });
  ASSERT_TRUE(ok(first).is_object()) << first.out.substr(0, 2000) << first.err;
  EXPECT_GE(told, 1) << first.out.substr(0, 3000);
  if (told < 2) edit_first_word(ledger, "Newword");  // the conversion was over before a second word

  // Whatever the first build read, the next one leaves the pack with the text as it is now, and a
  // third finds nothing to convert.
  const test::InvokeRun second = build(id);
  ASSERT_TRUE(ok(second).is_object()) << second.err;
  const std::string text = combined_text(pack);
  EXPECT_EQ(count_of(text, "Newword opens the ledger."), 1u);
  EXPECT_EQ(count_of(text, "Oldword"), 0u);
  EXPECT_EQ(count_of(text, "Midword"), 0u);
  const json::Value third = ok(build(id));
  EXPECT_EQ(json::write_compact(*third.find("converted")), "0") << json::write_compact(third);
  EXPECT_EQ(combined_text(pack), text);
}

// ~/Documents holds the library, a copy of a pack moved elsewhere and the user's own notes: ticking
// it takes the notes only, and the summary names the folders it leaves out.
TEST_F(BuildInputsE2e, TickingDocumentsTakesNoneOfTheProgramsOwnPacks) {
  const fs::path documents = home() / "Documents";
  test::write_file(home() / "Field" / "tide.txt", "The tide turns at six.\n");
  const auto [first_id, first_pack] = project_selecting("Field", {(home() / "Field").string()});
  ASSERT_TRUE(ok(build(first_id)).is_object());
  ASSERT_TRUE(fs::exists(first_pack / "combined" / "varnelith_pack_navigation.json"));
  fs::create_directories(documents / "Old packs");
  fs::copy(first_pack, documents / "Old packs" / "field", fs::copy_options::recursive);
  test::write_file(documents / "Notes" / "crane.txt", "The crane lifts ten tonnes.\n");

  const auto [id, pack] = project_selecting("Documents", {documents.string()});
  const json::Value scan = ok(run("varnelith_summary_scan", R"({"projectId":)" + q(id) + "}"));
  EXPECT_EQ(json::write_compact(*scan.find("supported_files")), "1") << json::write_compact(scan);
  const json::Value* skipped = scan.find("skipped_pack_folders");
  ASSERT_NE(skipped, nullptr) << json::write_compact(scan);
  std::vector<std::string> skipped_paths;
  for (const json::Value& path : skipped->as_array()) skipped_paths.push_back(path.as_string());
  std::sort(skipped_paths.begin(), skipped_paths.end());
  EXPECT_EQ(skipped_paths, (std::vector<std::string>{(documents / "Old packs" / "field").string(), library().string()}))
      << json::write_compact(scan);

  const test::InvokeRun built = build(id);
  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.err;
  EXPECT_EQ(json::write_compact(*outcome.find("converted")), "1") << json::write_compact(outcome);
  const std::string text = combined_text(pack);
  EXPECT_NE(text.find("The crane lifts ten tonnes."), std::string::npos);
  EXPECT_EQ(text.find("The tide turns at six."), std::string::npos);
  EXPECT_EQ(text.find("varnelith_pack_navigation"), std::string::npos);
  auto nav = json::parse(test::read_file(pack / "combined" / "varnelith_pack_navigation.json"));
  ASSERT_TRUE(nav.ok());
  EXPECT_EQ(nav->find("entries")->as_array().size(), 1u);

  // Ticking the library itself, or a file inside it, takes nothing either.
  const auto [inside_id, inside_pack] = project_selecting(
      "Inside", {library().string(), (first_pack / "combined" / "varnelith_pack_navigation.json").string()});
  const json::Value inside = ok(run("varnelith_summary_scan", R"({"projectId":)" + q(inside_id) + "}"));
  EXPECT_EQ(json::write_compact(*inside.find("supported_files")), "0") << json::write_compact(inside);
}

}  // namespace
}  // namespace vl
