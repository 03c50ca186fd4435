/*
 * Checks how a built pack is judged current, stale or in need of a thread check. A build writes
 * two gate files into the combined folder, a schema marker and a snapshot of the selected inputs;
 * the later check compares them with the project and the files as they are now. Most tests build,
 * change one thing and ask again. Others count changes against the snapshot of the last export,
 * pin down how paths become snapshot keys, and go through the project store, where the check has
 * to find the project and its pack folder by id.
 */
#include "commands/pack_build/freshness.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::read_file;
using vl::test::Scratch;

// Answers with a fixed count without looking at the thread. The selections it is used with hold no
// mail threads, so no test depends on the 3.
Result<std::uint32_t> three_messages(const RoutedEmailThread&, bool) { return 3u; }

// A selected folder with a file selected again on its own, an excluded subfolder and a cloud item.
struct PackSetup {
  // Kept apart from the gtest SetUp so that a test can make as many fresh setups as it needs. The
  // file a.txt is selected twice over, through src and by itself, and the excluded path ends in a
  // slash, so both forms are covered by every test that uses this setup.
  void setup() {
    a_ = scratch_.file("src/a.txt", "alpha");
    scratch_.file("src/sub/b.md", "beta");
    scratch_.file("src/private/c.txt", "secret");
    combined_ = scratch_.dir("pack/combined");
    project_.selected_paths = {(scratch_ / "src").string(), a_.string(), "cloud://google/acc/f1"};
    project_.excluded_paths = {(scratch_ / "src/private/").string()};
    project_.checksums = {{"cloud://google/acc/f1", "abc"}};
  }
  void build() { write_export_gate_artifacts(project_, combined_, three_messages); }
  // True for PackStale alone. A selection with mail threads can yield PackCheckThreads, which also
  // gives false here, so false by itself does not prove the pack current.
  bool stale() { return std::holds_alternative<PackStale>(pack_freshness_of(project_, combined_)); }

  Scratch scratch_;
  fs::path a_;
  fs::path combined_;
  model::ProjectMetadata project_;
};

class Freshness : public testing::Test, public PackSetup {
 protected:
  void SetUp() override { setup(); }
};

TEST_F(Freshness, CurrentAfterABuildAndOrderOfTheSelectionDoesNotMatter) {
  build();
  EXPECT_EQ(read_file(combined_ / "varnelith_context_schema.txt"), "v3");
  const std::string snapshot = read_file(combined_ / "varnelith_tresk_inputs_snapshot.json");
  EXPECT_NE(snapshot.find("\n  \"schema_version\": \"v3\""), std::string::npos);
  // The cloud item has no local file to look at; its stored checksum "abc" goes into the snapshot
  // as its fingerprint.
  EXPECT_NE(snapshot.find("\"h:abc\""), std::string::npos);
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(pack_freshness_of(project_, combined_)));
  std::reverse(project_.selected_paths.begin(), project_.selected_paths.end());
  EXPECT_FALSE(stale());
}

// Every entry has to make the pack stale on its own. The order of the selection is ignored, but
// its entries are not reduced to a set: listing a.txt once more counts as a change.
TEST_F(Freshness, EachChangeMakesThePackStale) {
  struct Change { const char* what; std::function<void(PackSetup&)> apply; };
  const std::vector<Change> changes = {
      {"touched file", [](PackSetup& f) {
         // The time is moved by hand, so the test needs no sleep and does not depend on how finely
         // the file system keeps time.
         fs::last_write_time(f.a_, fs::last_write_time(f.a_) + std::chrono::seconds(5));
       }},
      {"resized file", [](PackSetup& f) { std::ofstream(f.a_, std::ios::app) << "more"; }},
      {"added file", [](PackSetup& f) { f.scratch_.file("src/new.txt"); }},
      {"removed file", [](PackSetup& f) { fs::remove(f.scratch_ / "src/sub/b.md"); }},
      {"selection listed twice", [](PackSetup& f) { f.project_.selected_paths.push_back(f.a_.string()); }},
      {"changed exclusion", [](PackSetup& f) { f.project_.excluded_paths.clear(); }},
      {"markdown option", [](PackSetup& f) { f.project_.convert_markdown_sources = false; }},
      {"remote fingerprint", [](PackSetup& f) { f.project_.file_modified_timestamps["cloud://google/acc/f1"] = "t"; }},
      {"marker in upper case", [](PackSetup& f) { std::ofstream(f.combined_ / "varnelith_context_schema.txt") << "V3"; }},
      {"missing snapshot", [](PackSetup& f) { fs::remove(f.combined_ / "varnelith_tresk_inputs_snapshot.json"); }},
      {"older snapshot", [](PackSetup& f) {
         std::string s = read_file(f.combined_ / "varnelith_tresk_inputs_snapshot.json");
         // The searched text is six characters long. If the snapshot no longer held it, find would
         // return npos and replace would throw, so a changed format fails here instead of passing
         // unnoticed.
         s.replace(s.find("\"v\": 1"), 6, "\"v\": 2");
         std::ofstream(f.combined_ / "varnelith_tresk_inputs_snapshot.json") << s;
       }},
  };
  for (const Change& change : changes) {
    // A new setup for each change keeps one change from hiding the next, and the check before
    // apply proves that the staleness comes from the change.
    PackSetup f;
    f.setup();
    f.build();
    ASSERT_FALSE(f.stale()) << change.what;
    change.apply(f);
    EXPECT_TRUE(f.stale()) << change.what;
  }
}

TEST_F(Freshness, ChangesUnderAnExcludedFolderAndAMarkerLineBreakKeepItCurrent) {
  build();
  scratch_.file("src/private/d.txt");
  // The temporary stream is closed at the end of this statement, so the marker is on disk before
  // it is checked. A line break after v3 is accepted, although upper case is not.
  std::ofstream(combined_ / "varnelith_context_schema.txt") << "v3\n";
  EXPECT_FALSE(stale());
}

TEST_F(Freshness, ThreadsAreHandedBackWithTheirStoredCounts) {
  project_.selected_paths = {"gmail-thread://me@x.com/t1", "email-thread://microsoft/acc/c1"};
  project_.excluded_paths.clear();
  std::vector<bool> asked;
  testing::internal::CaptureStderr();
  // The callback gets the routed thread and a flag that is false for the Gmail thread and true for
  // the Microsoft one. One count fails and the other gives 7, so a single build shows both
  // outcomes.
  write_export_gate_artifacts(project_, combined_, [&](const RoutedEmailThread& t, bool microsoft) -> Result<std::uint32_t> {
    asked.push_back(microsoft);
    if (t.thread_id == "t1") return fail("offline");
    return 7u;
  });
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(asked, (std::vector<bool>{false, true}));
  EXPECT_NE(err.find("[WARN] [tresk_gate] Google thread gmail-thread://me@x.com/t1 recorded as not fetched: offline"),
            std::string::npos);
  // A thread that could not be counted is listed as not fetched, never stored as 0 messages.
  const PackFreshness got = pack_freshness_of(project_, combined_);
  // A failed count does not make the pack stale: both threads are handed back, and the caller can
  // tell the uncounted one by its place in unfetched and its absence from stored_counts.
  ASSERT_TRUE(std::holds_alternative<PackCheckThreads>(got));
  const auto& check = std::get<PackCheckThreads>(got);
  EXPECT_EQ(check.threads.size(), 2u);
  EXPECT_FALSE(check.stored_counts.contains("gmail-thread://me@x.com/t1"));
  EXPECT_EQ(check.unfetched, (std::set<std::string>{"gmail-thread://me@x.com/t1"}));
  EXPECT_EQ(check.stored_counts.at("email-thread://microsoft/acc/c1"), 7u);
}

TEST_F(Freshness, ArtifactWriteFailureIsOnlyAWarning) {
  testing::internal::CaptureStderr();
  // The folder is not created on demand, so the first file already fails. The call reports this on
  // stderr only, and the build that made the pack is not failed by it.
  write_export_gate_artifacts(project_, scratch_ / "no-such-folder", three_messages);
  EXPECT_NE(testing::internal::GetCapturedStderr().find(
                "[WARN] [varnelith] Failed to write export gate artifacts (export may re-tresk every time): failed to "
                "write varnelith_context_schema.txt: "),
            std::string::npos);
}

// A build that finds the files as they were writes the same snapshot: it leaves the file (no
// synced write), and a snapshot that differs is written.
TEST_F(Freshness, GateFilesThatHoldTheirContentAreLeftAsTheyAre) {
  build();
  const fs::path snapshot = combined_ / inputs_snapshot_file;
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  // Moving both times back an hour makes a rewrite visible: a file written again would carry the
  // present time, even if its bytes were the same.
  fs::last_write_time(snapshot, old);
  fs::last_write_time(combined_ / schema_marker_file, old);
  build();
  EXPECT_EQ(fs::last_write_time(snapshot), old);
  EXPECT_EQ(fs::last_write_time(combined_ / schema_marker_file), old);

  const std::string before = vl::test::read_file(snapshot);
  // Only the snapshot records file times, so it is rewritten while the marker, whose content is
  // unchanged, keeps its old time.
  fs::last_write_time(a_, fs::last_write_time(a_) + std::chrono::seconds(5));
  build();
  EXPECT_NE(fs::last_write_time(snapshot), old);
  EXPECT_NE(vl::test::read_file(snapshot), before);
  EXPECT_EQ(fs::last_write_time(combined_ / schema_marker_file), old);
}

TEST_F(Freshness, ExportFreshnessCountsAgainstTheBaseline) {
  const std::vector<std::string> excluded = normalized_excluded_paths(project_.excluded_paths);
  // Without a stored export snapshot there is nothing to compare with, which is told as not
  // computed rather than as zero changes.
  EXPECT_FALSE(compute_export_freshness(project_, route_selected_paths(project_.selected_paths, excluded, true)).computed);

  project_.selected_paths.push_back("gmail-thread://me@x.com/t1");
  // The baseline has to be taken before the files are changed below, from the same selection and
  // exclusions.
  const LocalInputs inputs = collect_local_inputs(project_.selected_paths, excluded, true);
  model::ExportSnapshotV1 baseline;
  baseline.folder_paths = inputs.folder_paths;
  for (const auto& [key, state] : inputs.local_files) baseline.local_files[key] = {state.mtime_ms, state.size};
  // The second thread is no longer selected, so it must not appear among the threads to check; the
  // first is handed back with its baseline count of 4.
  baseline.email_threads = {{"gmail-thread://me@x.com/t1", 4}, {"gmail-thread://me@x.com/gone", 1}};
  project_.last_export_snapshot_json = model::export_snapshot_to_json(baseline);

  fs::last_write_time(a_, fs::last_write_time(a_) + std::chrono::seconds(5));
  scratch_.file("src/sub/new.txt");
  // A removed file counts neither as modified nor as new, so both counts stay at 1. The touched
  // a.txt is also counted once, although it is selected twice.
  fs::remove(scratch_ / "src/sub/b.md");
  const auto got = compute_export_freshness(project_, route_selected_paths(project_.selected_paths, excluded, true));
  EXPECT_TRUE(got.computed);
  EXPECT_EQ(got.modified_files, 1u);
  EXPECT_EQ(got.new_files, 1u);
  ASSERT_EQ(got.threads_to_check.size(), 1u);
  EXPECT_EQ(got.threads_to_check[0], (ThreadCountCheck{"me@x.com", "t1", false, 4}));
}

TEST(SnapshotKeys, PathAndFolderKeys) {
  Scratch s;
  const fs::path f = s.file("a/b.txt");
  EXPECT_EQ(snapshot_path_key(s / "a/./b.txt"), fs::canonical(f).string());
  // A path that does not exist cannot be resolved on disk; its backslashes become slashes and the
  // slash at the end stays. The folder key below drops that last separator, so the two keys are
  // not interchangeable.
  EXPECT_EQ(snapshot_path_key("/no/such/x\\y/"), "/no/such/x/y/");
  EXPECT_EQ(snapshot_folder_key("  cloud://google/a/b "), "cloud://google/a/b");
  EXPECT_EQ(snapshot_folder_key("C:\\Docs\\"), "C:/Docs");
  // A folder has no file state, so a caller has to test the result before reading a size from it.
  EXPECT_FALSE(local_file_state(s / "a").has_value());
  EXPECT_EQ(local_file_state(f)->size, 1u);
}

}  // namespace
}  // namespace vl::commands::build

#include "store/file_metadata.hpp"
#include "store/metadata.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

// Runs against a real project store, with home_ from the base class as the root under which the
// pack folder is expected.
class PackFreshnessFromStore : public vl::test::AppDataTest {};

// A project of the pack folder "pack-one" selecting `paths`, before it is saved.
model::ProjectMetadata stored_project(std::vector<std::string> paths) {
  model::ProjectMetadata p;
  p.project_id = "p1";
  p.project_name = "n";
  p.internal_folder_name = "pack-one";
  p.created_at = "c";
  p.updated_at = "u";
  p.selected_paths = std::move(paths);
  return p;
}

TEST_F(PackFreshnessFromStore, ReadsTheProjectAndItsPackFolder) {
  vl::test::Scratch sources;
  const auto file = sources.file("docs/a.txt");
  model::ProjectMetadata p = stored_project({file.string()});
  ASSERT_TRUE(store::save_project_metadata("p1", p).ok());

  auto before = check_pack_freshness("p1");
  ASSERT_TRUE(before.ok()) << before.error().text;
  EXPECT_TRUE(std::holds_alternative<PackStale>(*before));  // nothing built yet

  // This has to be the folder the check works out for itself from internal_folder_name,
  // "pack-one". It must exist before the gate files are written, since writing them does not
  // create it.
  const fs::path combined = home_ / "Documents" / "Varnelith Library" / "pack-one" / "combined";
  fs::create_directories(combined);
  write_export_gate_artifacts(p, combined, three_messages);
  auto after = check_pack_freshness("p1");
  ASSERT_TRUE(after.ok()) << after.error().text;
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(*after));

  // An unknown project id is an error, not a stale pack.
  EXPECT_FALSE(check_pack_freshness("missing").ok());
}

// A remote item's fingerprint comes from the file rows: the test reads them for a selection that
// has one, and a changed row makes the pack stale.
TEST_F(PackFreshnessFromStore, ARemoteItemIsJudgedByItsStoredRow) {
  vl::test::Scratch sources;
  const auto file = sources.file("docs/a.txt");
  const std::string cloud = "cloud://google/acc/f1";
  model::ProjectMetadata p = stored_project({file.string(), cloud});
  ASSERT_TRUE(store::save_project_metadata("p1", p).ok());
  store::FileMetadataRow row;
  row.checksum = "abc";
  ASSERT_TRUE(store::upsert_file_metadata_batch("p1", {{cloud, row}}).ok());
  auto loaded = store::load_project_metadata("p1");
  ASSERT_TRUE(loaded.ok());

  const fs::path combined = home_ / "Documents" / "Varnelith Library" / "pack-one" / "combined";
  fs::create_directories(combined);
  // The snapshot is written from the loaded project, because p was never given the checksum that
  // was stored in the file row.
  write_export_gate_artifacts(*loaded, combined, three_messages);
  auto current = check_pack_freshness("p1");
  ASSERT_TRUE(current.ok()) << current.error().text;
  EXPECT_TRUE(std::holds_alternative<PackCurrent>(*current));

  // Only the row changes; the selection, the local file and the gate files stay as they were, so
  // staleness can come from the fingerprint alone.
  row.checksum = "changed";
  ASSERT_TRUE(store::upsert_file_metadata_batch("p1", {{cloud, row}}).ok());
  auto stale = check_pack_freshness("p1");
  ASSERT_TRUE(stale.ok()) << stale.error().text;
  EXPECT_TRUE(std::holds_alternative<PackStale>(*stale));
}

}  // namespace
}  // namespace vl::commands::build
