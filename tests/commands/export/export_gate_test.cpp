// The export gate with scripted freshness answers and rebuilds, the export command around it
// (baseline, lock, relay), and the progress relay.
#include <gtest/gtest.h>

#include <set>

#include "commands/export/export_run.hpp"
#include "commands/export/export_gate.hpp"
#include "commands/export/export_commands.hpp"
#include "commands/export/progress_relay.hpp"
#include "commands/export_fixture.hpp"
#include "json/reader.hpp"
#include "model/snapshots.hpp"
#include "store/settings_store.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;
using build::PackCheckThreads;
using build::PackCurrent;
using build::PackFreshness;
using build::PackStale;
using build::RoutedEmailThread;

// Answers the freshness test from a list (the last answer repeats) and counts the calls.
struct ScriptedGate {
  // Needs at least one entry, because the lookup clamps its index to size() - 1. A rebuild changes
  // nothing here, so a pack becomes current only when a later answer says so.
  std::vector<PackFreshness> answers;
  // A failed Result stands for a provider that does not answer. A URI left out of the map fails
  // with "no such thread".
  std::map<std::string, Result<std::uint32_t>> live;  // by thread URI
  Result<void> rebuild_result = Ok{};
  int tests = 0;
  std::vector<build::BuildRequest> rebuilds;
  std::vector<std::string> counted;

  // The callbacks capture `this`, so they count into this very object: the gate must stay alive
  // and in place while they are called, and the test reads the fields afterwards.
  GateDeps deps() {
    GateDeps d;
    d.check_freshness = [this](std::string_view) -> Result<PackFreshness> {
      // The post-increment counts the call and picks the answer in one step. With two answers,
      // calls one, two and three read entries 0, 1 and 1.
      const std::size_t i = std::min<std::size_t>(tests++, answers.size() - 1);
      return answers[i];
    };
    d.rebuild = [this](const build::BuildRequest& r) {
      // Recorded before the scripted result is returned, so a rebuild that fails is counted as
      // well.
      rebuilds.push_back(r);
      return rebuild_result;
    };
    d.count_messages = [this](const RoutedEmailThread& t, bool) -> Result<std::uint32_t> {
      // Noted before the lookup, so a thread whose count fails still appears in the list, in the
      // order asked.
      counted.push_back(t.uri);
      const auto it = live.find(t.uri);
      return it == live.end() ? Result<std::uint32_t>(fail("no such thread")) : it->second;
    };
    return d;
  }
};

// Pairs two fixed threads, one Google and one Microsoft, with the stored counts of the case. A
// thread without an entry in `stored` is one whose count is missing; `unfetched` and `seen` are
// left for the test to fill in.
PackCheckThreads threads(std::map<std::string, std::uint32_t> stored) {
  PackCheckThreads c;
  c.threads = {{"email-thread://google/acc/t1", "acc", "t1"}, {"email-thread://microsoft/acc/t2", "acc", "t2"}};
  c.stored_counts = std::move(stored);
  return c;
}

class ExportGate : public test::ExportFixture {
 protected:
  Result<void> run_gate(ScriptedGate& gate) {
    testing::internal::CaptureStderr();
    auto r = run_export_gate(ctx_, project_.project_id, gate.deps());
    // gtest allows one stderr capture at a time, so the capture is closed before the helper
    // returns. The text is that of the latest run; an earlier run's output is overwritten.
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  std::string stderr_;
};

TEST_F(ExportGate, CurrentPackNeedsNoRemoteCallAndNoRebuild) {
  ScriptedGate gate{{PackCurrent{}}};
  ASSERT_TRUE(run_gate(gate).ok());
  EXPECT_EQ(gate.tests, 1);
  EXPECT_TRUE(gate.rebuilds.empty());
  EXPECT_TRUE(gate.counted.empty());
}

// The writer and the baseline take the selection as the test that passed the pack read it: the
// last one, after a rebuild, whether the pack was current outright or its threads were counted.
TEST_F(ExportGate, HandsOnWhatThePassingTestRead) {
  // Each call makes a new object with its own path. The comparison at the end is by pointer, so it
  // tells whether the very object of the passing test was handed on, not one with equal content.
  const auto read = [](std::string path) {
    auto seen = std::make_shared<build::SelectionSeen>();
    seen->selected_paths = {std::move(path)};
    return seen;
  };
  const auto before = read("/before");
  const auto after = read("/after");
  // The stored counts equal the live ones below (3 and 5), so this answer passes without a rebuild
  // and its own `seen` is the one to hand on.
  PackCheckThreads check = threads({{"email-thread://google/acc/t1", 3}, {"email-thread://microsoft/acc/t2", 5}});
  check.seen = after;
  const std::map<std::string, Result<std::uint32_t>> live = {{"email-thread://google/acc/t1", 3u},
                                                             {"email-thread://microsoft/acc/t2", 5u}};
  const struct {
    std::vector<PackFreshness> answers;
    std::shared_ptr<const build::SelectionSeen> handed;
  } cases[] = {{{PackCurrent{before}}, before}, {{PackStale{}, PackCurrent{after}}, after}, {{check}, after},
               {{PackCurrent{}}, nullptr}};
  for (const auto& c : cases) {
    ScriptedGate gate{c.answers, live};
    // Starts out non-null, so that the case without a selection shows the gate overwriting the
    // pointer with null instead of leaving the old value in place.
    std::shared_ptr<const build::SelectionSeen> seen = read("/left");
    ASSERT_TRUE(run_export_gate(ctx_, project_.project_id, gate.deps(), &seen).ok());
    EXPECT_EQ(seen, c.handed);
  }
}

TEST_F(ExportGate, ThreadCounts) {
  const std::string t1 = "email-thread://google/acc/t1";
  const std::string t2 = "email-thread://microsoft/acc/t2";
  struct Case {
    std::string name;
    std::map<std::string, std::uint32_t> stored;
    std::map<std::string, Result<std::uint32_t>> live;
    std::size_t rebuilds;
    std::vector<std::string> counted;  // in the first pass
    std::size_t warnings;
    std::set<std::string> unfetched = {};
    std::string warning_line = {};
  };
  // In "last differs" t2 has 5 stored and 6 live, which costs one rebuild, after which the second
  // scripted answer, current, ends the gate. In "count not fetched" the failure on t1 costs a
  // warning and no rebuild, and t2 is still counted.
  const std::vector<Case> cases = {
      {"all equal", {{t1, 3}, {t2, 5}}, {{t1, 3u}, {t2, 5u}}, 0, {t1, t2}, 0},
      {"last differs", {{t1, 3}, {t2, 5}}, {{t1, 3u}, {t2, 6u}}, 1, {t1, t2}, 0},
      {"stored count missing", {{t2, 5}}, {{t1, 3u}, {t2, 5u}}, 1, {}, 0},
      {"count not fetched", {{t1, 3}, {t2, 5}}, {{t1, fail("offline")}, {t2, 5u}}, 0, {t1, t2}, 1, {},
       "[WARN] [export_gate] email count check failed for email-thread://google/acc/t1: offline"},
      // The build could not fetch t1: it is not counted, and the pack is exported with the warning
      // even while the provider answers again, so that a thread the build keeps failing on never
      // rebuilds the pack at every export.
      {"thread not fetched by the build", {{t2, 5}}, {{t1, 3u}, {t2, 5u}}, 0, {t2}, 1, {t1},
       "[WARN] [export_gate] email thread email-thread://google/acc/t1 was not fetched by the last build (exporting "
       "the pack as built)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink collects over the whole test, so each case is judged by the difference from this
    // number.
    const std::size_t warnings_before = sink_.payloads_of("qv://export-warning").size();
    PackCheckThreads check = threads(c.stored);
    check.unfetched = c.unfetched;
    // The second answer is reached only if the case leads to a rebuild; otherwise the gate ends on
    // the first.
    ScriptedGate gate{{check, PackCurrent{}}, c.live};
    ASSERT_TRUE(run_gate(gate).ok());
    EXPECT_EQ(gate.rebuilds.size(), c.rebuilds);
    // Compares as many URIs as the case lists and lets later ones pass. If fewer were counted, the
    // shorter list fails the comparison. Where the case lists none, the number of rebuilds carries
    // it.
    EXPECT_EQ(std::vector<std::string>(gate.counted.begin(), gate.counted.begin() + std::min(gate.counted.size(), c.counted.size())),
              c.counted);
    EXPECT_EQ(sink_.payloads_of("qv://export-warning").size() - warnings_before, c.warnings);
    if (!c.warning_line.empty()) {
      EXPECT_NE(stderr_.find(c.warning_line), std::string::npos) << stderr_;
    }
  }
  // The last payload comes from the last case, where one thread was not fetched by the build,
  // hence "1 e-mail thread" in the message.
  EXPECT_EQ(sink_.payloads_of("qv://export-warning").back(),
            R"({"message":"1 e-mail thread could not be re-checked with the mail provider; the export uses the pack as it was last built."})");
}

TEST_F(ExportGate, StalePackIsRebuiltInFullWithTheSummarySetting) {
  model::GlobalSettings settings;
  settings.use_local_ai_automatically = true;
  settings.process_summary_for_each_document = true;
  // Saved before the gate runs, because the request's enable_summaries is expected to follow the
  // stored settings.
  ASSERT_TRUE(store::save_global_settings(settings).ok());
  ScriptedGate gate{{PackStale{}, PackCurrent{}}};
  ASSERT_TRUE(run_gate(gate).ok());
  // One test finds the pack stale, and a second one after the rebuild finds it current.
  EXPECT_EQ(gate.tests, 2);
  ASSERT_EQ(gate.rebuilds.size(), 1u);
  EXPECT_EQ(gate.rebuilds[0].project_id, project_.project_id);
  EXPECT_TRUE(gate.rebuilds[0].force_full);
  EXPECT_TRUE(gate.rebuilds[0].enable_summaries);
}

TEST_F(ExportGate, PackThatNeverBecomesCurrentFailsAfterThreeRebuilds) {
  // The single stale answer repeats, so no number of rebuilds makes this pack current and the
  // gate's own limit has to end the loop.
  ScriptedGate gate{{PackStale{}}};
  auto r = run_gate(gate);
  ASSERT_FALSE(r.ok());
  // The text is compared whole, so any change of wording in the gate has to be made here too.
  EXPECT_EQ(r.error().text,
            "Export gate: context refresh did not stabilize after repeated tresk; try again or check logs");
  EXPECT_EQ(gate.rebuilds.size(), 3u);
  EXPECT_EQ(gate.tests, 4);  // the last rebuild is tested too
  // The third rebuild made it current: no failure.
  ScriptedGate late{{PackStale{}, PackStale{}, PackStale{}, PackCurrent{}}};
  // Four answers fit the limit exactly: stale before each of the three rebuilds, then current at
  // the fourth test.
  EXPECT_TRUE(run_gate(late).ok());
  EXPECT_EQ(late.rebuilds.size(), 3u);
}

TEST_F(ExportGate, ErrorsPassUnchanged) {
  ScriptedGate failing_build{{PackStale{}}};
  failing_build.rebuild_result = fail("No files produced output (all files were skipped or unsupported)");
  EXPECT_EQ(run_gate(failing_build).error().text, "No files produced output (all files were skipped or unsupported)");
  // A failed rebuild ends the gate at once. It is not tried again, although the scripted pack
  // would still be stale.
  EXPECT_EQ(failing_build.rebuilds.size(), 1u);
  GateDeps deps = ScriptedGate{{PackCurrent{}}}.deps();
  deps.check_freshness = [](std::string_view) -> Result<PackFreshness> { return fail("Failed to load metadata: x"); };
  EXPECT_EQ(run_export_gate(ctx_, project_.project_id, deps).error().text, "Failed to load metadata: x");
}

// --- the command around the gate ---

class ExportCommand : public test::ExportFixture {
 protected:
  void SetUp() override {
    ExportFixture::SetUp();
    docs_ = root_.path() / "docs";
    test::write_file(docs_ / "a.txt", "alpha");
    // One folder and one e-mail thread, so that the baseline has a local file as well as a thread
    // count to record.
    project_.selected_paths = {docs_.string(), "email-thread://google/acc/t1"};
    save_project();
    auto [text, navigation] = test::combined_with_navigation({{"f1", "a.txt", "Alpha.\n"}});
    write_combined("files.md", text);
    // No export-gate files are written here, which is why the first export finds the pack stale
    // and rebuilds it.
    write_navigation(navigation);
  }
  ExportDeps deps() {
    ExportDeps d;
    // The rebuild is made with the build lock already held, and the check shows that the lock is
    // for this project. The returned function captures only the fixture, not the lock or the sink.
    d.make_rebuild = [this](EventSink&, const build::ProjectBuildLock& held) -> Rebuild {
      EXPECT_TRUE(held.holds(project_.project_id));
      return [this](const build::BuildRequest&) -> Result<void> {
        ++rebuilds_;
        // What a build leaves behind for the gate: the export-gate files of the current inputs.
        build::write_export_gate_artifacts(reload(), combined_, [](const RoutedEmailThread&, bool) { return Result<std::uint32_t>(4u); });
        return {};
      };
    };
    d.count_messages = [](const RoutedEmailThread&, bool) { return Result<std::uint32_t>(4u); };
    return d;
  }
  Reply run(const std::optional<std::string>& save_path = std::nullopt) {
    testing::internal::CaptureStderr();
    auto r = run_export_command(ctx_, project_.project_id, save_path, deps());
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  fs::path docs_;
  int rebuilds_ = 0;
  std::string stderr_;
};

TEST_F(ExportCommand, StalePackIsRebuiltOnceThenExportedAndTheBaselineRecorded) {
  const Reply r = run();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(rebuilds_, 1);
  EXPECT_TRUE(fs::exists(r->find("primary_output_path")->as_string()));
  // The pack gives one bundle: a value at the start, one after the bundle and one at completion.
  EXPECT_EQ(sink_.payloads_of("qv://export-progress").size(), 3u);

  const model::ProjectMetadata after = reload();
  ASSERT_TRUE(after.last_export_at.has_value());
  EXPECT_TRUE(after.last_export_at->ends_with("+00:00")) << *after.last_export_at;
  ASSERT_TRUE(after.last_export_snapshot_json.has_value());
  const std::string& snapshot = *after.last_export_snapshot_json;
  // A space or line feed would mean the record is not compact JSON. The fixture's paths must hold
  // none either, since they are searched along with it.
  EXPECT_EQ(snapshot.find_first_of(" \n"), std::string::npos) << snapshot;
  const auto baseline = model::read_export_baseline(snapshot);
  ASSERT_TRUE(baseline.has_value()) << snapshot;
  EXPECT_EQ(baseline->local_files.size(), 1u);
  EXPECT_EQ(baseline->email_threads, (std::map<std::string, std::uint32_t>{{"email-thread://google/acc/t1", 4}}));
  // Keys in the record's order.
  EXPECT_EQ(snapshot.rfind("{\"v\":1,\"folder_paths\":[", 0), 0u) << snapshot;
  EXPECT_LT(snapshot.find("\"local_files\":"), snapshot.find("\"email_threads\":"));

  // Current now: the next export neither rebuilds nor waits.
  fs::remove_all(pack_ / "Field Notes");
  // With the earlier export folder removed, this run does not meet an existing export and needs no
  // answer from a dialog.
  ASSERT_TRUE(run().ok());
  EXPECT_EQ(rebuilds_, 1);
}

TEST_F(ExportCommand, FailedWriterLeavesTheBaselineUnchanged) {
  fs::remove(combined_ / "varnelith_pack_navigation.json");
  const Reply r = run();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text,
            "Export failed: combined markdown contains ctx ids but varnelith_pack_navigation.json is missing.");
  // The baseline is recorded after the writer has succeeded, so a failed export must not move the
  // point that later changes are measured from.
  EXPECT_FALSE(reload().last_export_at.has_value());
  EXPECT_EQ(sink_.payloads_of("qv://export-progress").size(), 1u);  // only the start
}

TEST_F(ExportCommand, BaselineLeavesOutThreadsThatCannotBeCounted) {
  ExportDeps d = deps();
  d.count_messages = [](const RoutedEmailThread&, bool) -> Result<std::uint32_t> { return fail("offline"); };
  // Built with a count of 4; unreachable now, so the pack is exported as built.
  ASSERT_TRUE(d.make_rebuild(sink_, build::ProjectBuildLock::acquire(project_.project_id))({}).ok());
  testing::internal::CaptureStderr();
  const Reply r = run_export_command(ctx_, project_.project_id, std::nullopt, d);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_NE(err.find("[WARN] [export_baseline] skip Google thread email-thread://google/acc/t1: offline"),
            std::string::npos);
  const auto baseline = model::read_export_baseline(reload().last_export_snapshot_json);
  ASSERT_TRUE(baseline.has_value());
  // The thread that could not be counted is absent, not recorded as zero, while the baseline
  // itself is still written.
  EXPECT_TRUE(baseline->email_threads.empty());
}

TEST_F(ExportCommand, BaselineThatCannotBeSavedLeavesTheExportSucceeded) {
  ExportDeps d = deps();
  ASSERT_TRUE(d.make_rebuild(sink_, build::ProjectBuildLock::acquire(project_.project_id))({}).ok());
  const fs::path data = *utils::project_data_dir(project_.project_id);
  const fs::path aside = data.string() + ".aside";
  bool moved = false;
  // Counted once more for the baseline after the bundle is written: the store goes away then.
  d.count_messages = [&](const RoutedEmailThread&, bool) -> Result<std::uint32_t> {
    // The gate counts before the export folder exists and the baseline counts after, so the
    // folder's presence tells the two apart. `moved` keeps the swap to a single time.
    if (!moved && fs::exists(pack_ / "Field Notes")) {
      fs::rename(data, aside);
      // A plain file in the folder's place keeps the store from simply creating the folder again,
      // so the save has to fail.
      test::write_file(data, "not a folder");
      moved = true;
    }
    return 4u;
  };
  testing::internal::CaptureStderr();
  const Reply r = run_export_command(ctx_, project_.project_id, std::nullopt, d);
  const std::string err = testing::internal::GetCapturedStderr();
  // Checked before the store is put back: had the swap not happened, `aside` would not exist and
  // the next lines would delete the real data path.
  ASSERT_TRUE(moved);
  // The file goes first, because a folder cannot be renamed onto a plain file. The reload at the
  // end needs the real store again.
  fs::remove(data);
  fs::rename(aside, data);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_TRUE(fs::exists(r->find("primary_output_path")->as_string()));
  EXPECT_NE(err.find("[WARN] [export] Failed to persist export baseline (export still succeeded): "), std::string::npos)
      << err;
  EXPECT_FALSE(reload().last_export_at.has_value());
}

TEST_F(ExportCommand, PackageExportIsRefused) {
  EXPECT_EQ(export_package(ctx_, "p", "/x").error().text, "Not implemented");
}

TEST(ProgressRelay, RelaysEveryValueInOrderThenEnds) {
  test::RecordingSink sink;
  {
    ProgressRelay relay(sink);
    // Declared after the relay and therefore destroyed before it. The end of the block then ends
    // the relay, and the sink, declared outside, can be read with all three values in it.
    const ProgressSender sender = relay.sender();
    for (int i = 0; i < 3; ++i) sender.send(json::Value::object({{"current", i}}));
  }
  EXPECT_EQ(sink.lines(), (std::vector<std::string>{R"(qv://export-progress {"current":0})",
                                                    R"(qv://export-progress {"current":1})",
                                                    R"(qv://export-progress {"current":2})"}));
  test::RecordingSink quiet;
  { ProgressRelay relay(quiet); }
  // A relay that was never sent a value must end by itself and leave no event behind.
  EXPECT_TRUE(quiet.events().empty());
}

}  // namespace
}  // namespace vl::commands::exporting
