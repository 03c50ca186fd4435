// The export writer on packs written in code: bundle files, parts, index, appendix, manifests,
// warnings, progress values and the provenance kit.
#include "commands/export/export_writer.hpp"

#include <gtest/gtest.h>

#include "commands/export/combined_files.hpp"
#include "commands/export/export_shape.hpp"
#include "commands/export/progress_relay.hpp"
#include "commands/export/provenance_kit.hpp"
#include "context_pack/bundle_index.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "context_pack/export_frontmatter.hpp"
#include "commands/export_fixture.hpp"
#include "utils/zip.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;
using test::FixtureDoc;

// Written by the test that expects full consent metadata. The value is a JSON boolean, which
// matters, since the same word as a string does not count as permission.
constexpr std::string_view consent_json = R"({"default_consent":{"training_allowed":true}})";
// Two sections of one author with 7 and 5 estimated tokens, which the appendix has to add up to
// 12. The kit test also compares this text byte for byte, so its layout counts.
constexpr std::string_view manifest_json = R"({
  "authors": [{"author_id": "a1", "name": "Unknown", "files": ["f1"]}],
  "sections": [
    {"author_id": "a1", "file_id": "f1", "hash": "h", "section_id": "s1", "section_index": 0, "token_estimate": 7},
    {"author_id": "a1", "file_id": "f2", "hash": "h", "section_id": "s2", "section_index": 0, "token_estimate": 5}
  ]
})";

class ExportWriter : public test::ExportFixture {
 protected:
  struct Outcome {
    // Starts as a failure, so a run that never reached the writer cannot pass for a success.
    Result<model::LlmContextExportResult> result = fail("not run");
    std::vector<std::string> progress;
  };
  // Without `save_path` the export goes beside `combined` in the pack folder. Without `seen` the
  // writer looks at the selection's files itself.
  Outcome run(const std::optional<std::string>& save_path = std::nullopt, const build::SelectionSeen* seen = nullptr) {
    Outcome out;
    // Progress goes to a sink of its own, while warnings go to the fixture's `sink_` through the
    // environment. Tests therefore read the two in different places.
    test::RecordingSink progress_sink;
    {
      ProgressRelay relay(progress_sink);
      // The dialogs are borrowed and looked up at each run, so a test may replace `dialogs_`
      // between runs. The clock reads `now_` when called, so a test sets it beforehand.
      const ExportEnv env{sink_, dialogs_.get(), [this] { return now_; }};
      const ProgressSender sender = relay.sender();
      out.result = write_llm_context_export(env, project_.project_id, save_path, sender, seen);
    }
    // Read after the block has ended the relay, when the values sent have reached the sink.
    out.progress = progress_sink.payloads_of("qv://export-progress");
    return out;
  }
  // Built from the local date of the epoch, the default of `now_`, so it fits only exports made
  // with that clock. At UTC, the suffix "_part1" gives "Field
  // Notes_context_1970-01-01-v1_part1.md".
  std::string bundle_name(const std::string& suffix = "") const {
    return "Field Notes_context_" + local_date(std::chrono::system_clock::time_point{}) + "-v1" + suffix + ".md";
  }
  fs::path export_dir() const { return pack_ / "Field Notes"; }
  // The export's clock.
  std::chrono::system_clock::time_point now_{};
  // Staging folders of exports left beside the export folder.
  int hidden_siblings() const {
    int n = 0;
    // Each entry adds 0 or 1. The leading dot in the prefix keeps the finished folder "Field
    // Notes" out of the count.
    for (const auto& e : fs::directory_iterator(pack_)) n += e.path().filename().string().starts_with(".Field Notes.");
    return n;
  }
  // The checks are non-fatal because the function returns a value. If parsing fails, the caller
  // gets empty front matter, and its own comparisons may fail as well.
  context_pack::ExportV3Frontmatter front_matter_of(const std::string& bundle) {
    auto split = context_pack::split_front_matter(bundle);
    EXPECT_TRUE(split.ok());
    auto fm = context_pack::parse_front_matter_v3(split->yaml);
    EXPECT_TRUE(fm.ok()) << fm.error().text;
    return fm.ok() ? *fm : context_pack::ExportV3Frontmatter{};
  }
  // The second document lacks a final line feed on purpose, so the heading that follows the
  // content has to be given a line of its own.
  void write_small_pack() {
    auto [text, navigation] = test::combined_with_navigation(
        {{"f1", "alpha.txt", "Alpha body.\n"}, {"f2", "beta.txt", "Beta body without final line feed"}});
    write_combined("files.md", text);
    write_navigation(navigation);
  }
};

TEST_F(ExportWriter, OnePartGivesOneValidBundleWithFullMetadata) {
  write_small_pack();
  // Beside `combined`, where the build writes them; a stale copy inside `combined` is not read.
  test::write_file(pack_ / "consent-manifest.json", std::string(consent_json));
  test::write_file(pack_ / "contribution-manifest.json", std::string(manifest_json));
  // This copy has no sections, so if it were read by mistake the token total below would not be
  // 12.
  write_combined("contribution-manifest.json", R"({"authors":[],"sections":[]})");
  write_combined("knowledge-index.md", "# Knowledge index\n");
  const Outcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().text;
  EXPECT_EQ(out.result->export_dir, export_dir().string());
  EXPECT_EQ(out.result->primary_output_path, (export_dir() / bundle_name()).string());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(export_dir())) names.push_back(e.path().filename().string());
  // The list must be exactly this one name, so no further part, kit or working file may lie in the
  // folder.
  EXPECT_EQ(names, std::vector<std::string>{bundle_name()});

  const std::string bundle = test::read_file(export_dir() / bundle_name());
  EXPECT_TRUE(context_pack::validate_bundle_v3(bundle).ok());
  // The last part has no final line feed; the appendix heading still opens its own line.
  EXPECT_NE(bundle.find("Beta body without final line feed\n## Machine-Oriented Appendix\n\n"), std::string::npos);
  const auto fm = front_matter_of(bundle);
  // A pack that fits in one bundle carries no part numbers at all, rather than "part 1 of 1".
  EXPECT_FALSE(fm.varnelith.part.has_value());
  EXPECT_FALSE(fm.varnelith.total_parts.has_value());
  EXPECT_EQ(fm.varnelith.version, 1u);
  EXPECT_EQ(fm.varnelith.context_pack_id, project_.project_id + "-" + project_.internal_folder_name);
  EXPECT_EQ(fm.varnelith.consent, (context_pack::ConsentMetadataV3{true, true, true}));
  EXPECT_EQ(fm.varnelith.authorship, (std::vector<context_pack::AuthorshipEntryV3>{{"a1", "Unknown"}}));
  EXPECT_EQ(fm.varnelith_instructions.consent_directive,
            "Content included in this pack was included under the project consent settings. Use only as permitted.");
  EXPECT_FALSE(fm.varnelith_instructions.image_only_pdfs.has_value());
  // Fatal, because the next line reads the second entry.
  ASSERT_EQ(fm.varnelith_index.size(), 2u);
  EXPECT_EQ(fm.varnelith_index[1].name, "beta.txt");
  // The manifest's sections, in the order of the navigation.
  EXPECT_NE(bundle.find("* **Total sections:** 2\n* **Total estimated tokens:** 12\n\n"), std::string::npos);
  // The last column numbers sections across files: f1 has section 1–1 and f2 goes on with 2–2. The
  // literal is broken after \x93 because a hex escape takes in all hex digits that follow, so the
  // digit 1 would become part of it.
  EXPECT_NE(bundle.find("| f1 | 1 | 7 | 1\xE2\x80\x93" "1 |\n| f2 | 1 | 5 | 2\xE2\x80\x93" "2 |\n---\n\n# File Structure\n\n- docs/\n"
                        "## For Human Readers"),
            std::string::npos);
  // With one bundle the count runs 0, 1, 2 of 2, which gives 0, 50 and 100 percent. The final
  // value changes its stage to "complete".
  EXPECT_EQ(out.progress,
            (std::vector<std::string>{R"({"stage":"context","current":0,"total":2,"percent":0})",
                                      R"({"stage":"context","current":1,"total":2,"percent":50})",
                                      R"({"stage":"complete","current":2,"total":2,"percent":100})"}));
  EXPECT_TRUE(sink_.payloads_of("qv://export-warning").empty());
}

TEST_F(ExportWriter, LargePackGivesThreePartsEachWithTheWholeIndex) {
  std::vector<FixtureDoc> docs;
  // With two line feeds a paragraph takes 1001 bytes, so 100 of them make 100,100 bytes a document
  // and 25 documents 2,502,500 bytes, above the 2,400,000 checked below.
  const std::string paragraph(999, 'x');
  for (int i = 0; i < 25; ++i) {
    std::string body;
    for (int k = 0; k < 100; ++k) body += paragraph + "\n\n";
    // Names appended, not "f" + std::to_string(i): GCC 12 at -O3 draws a false -Wrestrict from that.
    std::string id(1, 'f');
    id += std::to_string(i);
    std::string name("doc");
    name += std::to_string(i);
    name += ".txt";
    docs.push_back({id, name, body});
  }
  auto [text, navigation] = test::combined_with_navigation(docs);
  ASSERT_GT(text.size(), 2'400'000u);
  // Cut at the middle byte without regard to document borders. The writer has to join the files in
  // order before it makes its own parts: two files go in and three bundles come out.
  write_combined("files_part1.md", text.substr(0, text.size() / 2));
  write_combined("files_part2.md", text.substr(text.size() / 2));
  write_navigation(navigation);
  const Outcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().text;
  // With several parts the primary output is the first one.
  EXPECT_EQ(out.result->primary_output_path, (export_dir() / bundle_name("_part1")).string());
  std::vector<context_pack::VarnelithIndexEntryV3> first_index;
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    const std::string bundle = test::read_file(export_dir() / bundle_name(std::string("_part").append(std::to_string(k))));
    ASSERT_FALSE(bundle.empty());
    EXPECT_TRUE(context_pack::validate_bundle_v3(bundle).ok()) << context_pack::validate_bundle_v3(bundle).error().text;
    const auto fm = front_matter_of(bundle);
    EXPECT_EQ(fm.varnelith.part, static_cast<std::uint32_t>(k));
    EXPECT_EQ(fm.varnelith.total_parts, 3u);
    EXPECT_EQ(fm.varnelith_index.size(), 25u);
    // The index of the first part is kept as the measure for the others, since each part must list
    // all 25 documents and not just those it contains.
    if (k == 1) first_index = fm.varnelith_index;
    EXPECT_EQ(fm.varnelith_index, first_index);
  }
  // Shows that three is the whole number of parts, which the loop alone would not.
  EXPECT_FALSE(fs::exists(export_dir() / bundle_name("_part4")));
}

// Each bundle's Content is its part of the joined text, byte for byte, and one line feed only
// where the part does not end with one. One over-long section of short lines is cut after line
// feeds, so here parts end with one and with none.
TEST_F(ExportWriter, EachBundleHoldsItsPartExactly) {
  std::string text = "# Notes\n\n";
  for (int k = 0; text.size() < 2'600'000; ++k) {
    text += "line ";
    text += std::to_string(k);
    text += k % 7 == 0 ? "\n\n" : "\n";
  }
  write_combined("files.md", text);
  // The expected parts come from the same join and split functions, so this test is about how a
  // part is wrapped in its bundle and not about where the cuts fall.
  auto files = list_combined_markdown(combined_);
  ASSERT_TRUE(files.ok());
  auto joined = join_for_export(*files);
  ASSERT_TRUE(joined.ok());
  const auto parts = context_pack::split_into_parts(*joined, context_pack::part_target_bytes,
                                                    context_pack::part_hard_limit_bytes);
  ASSERT_EQ(parts.size(), 3u);
  const Outcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().text;
  bool ended_with_line_feed = false;
  for (std::size_t k = 1; k <= parts.size(); ++k) {
    SCOPED_TRACE(k);
    const std::string bundle = test::read_file(export_dir() / bundle_name(std::string("_part").append(std::to_string(k))));
    EXPECT_TRUE(context_pack::validate_bundle_v3(bundle).ok());
    // The marker is 12 bytes long, ten characters and two line feeds, which is the 12 used below
    // to step over it. The generated lines contain neither marker, so the first match is the real
    // one.
    const std::size_t from = bundle.find("## Content\n\n");
    const std::size_t to = bundle.find("## Machine-Oriented Appendix\n\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    const std::string& part = parts[k - 1];
    ended_with_line_feed = ended_with_line_feed || part.ends_with('\n');
    // Compared as a truth value: a failure would have gtest diff megabytes.
    const std::string content = bundle.substr(from + 12, to - from - 12);
    EXPECT_TRUE(content == (part.ends_with('\n') ? part : part + "\n")) << content.size() << " vs " << part.size();
  }
  // Without at least one part that ends in a line feed, the rule that none is added to such a part
  // would go untested.
  EXPECT_TRUE(ended_with_line_feed);
}

TEST_F(ExportWriter, AppendixClosesWithTheTrimmedTreeAndOneLineFeed) {
  struct Case { std::string tree; std::string tail; };
  // White space is trimmed from both ends of the tree and one line feed put after it. Nothing
  // remains of an empty or blank tree, so the rule line is followed by three line feeds: its own
  // two and the one after the tree.
  const std::vector<Case> cases = {
      {"\n\n# File Structure\n\n- docs/\n\n\n", "---\n\n# File Structure\n\n- docs/\n## For Human Readers\n\n"},
      {"", "---\n\n\n## For Human Readers\n\n"},
      {" \n\t\n", "---\n\n\n## For Human Readers\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tree);
    // The earlier case's export has to go, or this run would meet an existing folder and need a
    // dialog answer.
    fs::remove_all(export_dir());
    auto [text, navigation] = test::combined_with_navigation({{"f1", "a.txt", "A\n"}}, c.tree);
    write_combined("files.md", text);
    write_navigation(navigation);
    const Outcome out = run();
    ASSERT_TRUE(out.result.ok()) << out.result.error().text;
    const std::string bundle = test::read_file(export_dir() / bundle_name());
    // The tail is searched together with the end of the last table row, so nothing may stand
    // between the table and the rule line.
    EXPECT_NE(bundle.find("|\n" + c.tail), std::string::npos) << bundle;
  }
}

TEST_F(ExportWriter, PackWithoutIdsHasAnEmptyIndexAndTheSelectionTree) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "a.txt", "x");
  test::write_file(docs / "skip" / "s.txt", "x");
  project_.selected_paths = {docs.string()};
  // The trailing slash is deliberate: the exclusion must match the folder with or without it.
  project_.excluded_paths = {(docs / "skip").string() + "/"};
  save_project();
  // One text for three checks: its own front matter must not reach the bundle, the lack of ctx ids
  // must leave the index empty, and the sentence about scanned images must set image_only_pdfs.
  write_combined("files.md", "---\nvarnelith:\n  role: corpus\n  indexed_by: knowledge-index.md\n---\n\n# Notes\n\n"
                             "This PDF appears to contain only scanned images. OCR is required.\n");
  const Outcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().text;
  const std::string bundle = test::read_file(export_dir() / bundle_name());
  EXPECT_TRUE(context_pack::validate_bundle_v3(bundle).ok());
  EXPECT_EQ(bundle.find("role: corpus"), std::string::npos);
  const auto fm = front_matter_of(bundle);
  EXPECT_TRUE(fm.varnelith_index.empty());
  EXPECT_TRUE(fm.varnelith_instructions.image_only_pdfs.has_value());
  // The excluded sub-folder's file is not counted.
  EXPECT_EQ(fm.varnelith.source_summary.file_count, 1u);
  // Without a consent manifest the first two flags are false while the third stays true. With the
  // full manifest of the first test all three are true.
  EXPECT_EQ(fm.varnelith.consent, (context_pack::ConsentMetadataV3{false, false, true}));
  EXPECT_EQ(fm.varnelith_instructions.consent_directive, "No consent manifest was written for this pack.");
  const std::size_t tree = bundle.find("---\n\n# File Structure");
  ASSERT_NE(tree, std::string::npos) << bundle;
  // Searches from the tree onwards, so the excluded folder's name is looked for in the tree and
  // what follows it.
  EXPECT_EQ(bundle.find("skip", tree), std::string::npos);
}

// What the gate found current stands for the selection's files only when it was read from the
// project's selection as it is now; otherwise the writer looks at the files itself.
TEST_F(ExportWriter, TakesTheGatesViewOfTheSelectionOnlyWhenReadFromIt) {
  const fs::path docs = root_.path() / "docs";
  test::write_file(docs / "a.txt", "x");
  test::write_file(docs / "b.txt", "x");
  project_.selected_paths = {docs.string()};
  save_project();
  write_small_pack();
  // Taken while the folder holds two files. The file added afterwards makes the old view and a
  // fresh look give different numbers, 2 and 3, so the count tells which one was used.
  std::shared_ptr<build::SelectionSeen> seen = build::see_selection(project_, {});
  ASSERT_EQ(seen->local.local_files.size(), 2u);
  // The gate's view of the moment it looked, before a third file came.
  test::write_file(docs / "c.txt", "x");
  // The first selection equals the project's, so the view is trusted and counts 2. The second has
  // one more folder, so the writer counts for itself and finds 3.
  const struct {
    std::vector<std::string> seen_selection;
    std::uint64_t counted;
  } cases[] = {{{docs.string()}, 2}, {{docs.string(), (root_.path() / "other").string()}, 3}};
  for (const auto& c : cases) {
    // Only the recorded selection changes between cases. The view's file list stays at two, so a 3
    // cannot come from it.
    seen->selected_paths = c.seen_selection;
    fs::remove_all(export_dir());
    const Outcome out = run(std::nullopt, seen.get());
    ASSERT_TRUE(out.result.ok()) << out.result.error().text;
    const auto fm = front_matter_of(test::read_file(export_dir() / bundle_name()));
    EXPECT_EQ(fm.varnelith.source_summary.file_count, c.counted);
  }
}

TEST_F(ExportWriter, ConsentValuesFollowTheManifestExactly) {
  struct Case { std::string consent; bool present; bool training; };
  // The string "true" does not count as permission, and neither does a missing value, though both
  // manifests count as present. Text that is not JSON is treated like no manifest at all.
  const std::vector<Case> cases = {
      {R"({"default_consent":{"training_allowed":"true"}})", true, false},
      {R"({"default_consent":{}})", true, false},
      {"{not json", false, false},
      {R"({"default_consent":{"training_allowed":true}})", true, true},
  };
  write_small_pack();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.consent);
    fs::remove_all(export_dir());
    // Written inside `combined`, with none beside it, and the last case shows that it is found
    // there too.
    write_combined("consent-manifest.json", c.consent);
    const Outcome out = run();
    ASSERT_TRUE(out.result.ok()) << out.result.error().text;
    const auto fm = front_matter_of(test::read_file(export_dir() / bundle_name()));
    EXPECT_EQ(fm.varnelith.consent.metadata_enabled, c.present);
    EXPECT_EQ(fm.varnelith.consent.training_permitted, c.training);
  }
}

TEST_F(ExportWriter, FailuresBeforeAnyBundleIsWritten) {
  struct Case { std::string name; std::function<void(ExportWriter&)> setup; std::string error; };
  const std::vector<Case> cases = {
      {"no combined folder", [](ExportWriter& t) { fs::remove_all(t.combined_); },
       "Combined directory does not exist. Run varnelith first."},
      {"only earlier outputs", [](ExportWriter& t) {
         // The listing passes over all three names: the index, an earlier bundle and an old
         // context file. A folder with nothing else counts as having no markdown, so earlier
         // output is not exported again.
         t.write_combined("knowledge-index.md", "x");
         t.write_combined("Other_context_2024-05-01-v2.md", "x");
         t.write_combined("project_context_old.md", "x");
       }, "No markdown files found in combined directory"},
      {"ids without navigation", [](ExportWriter& t) {
         auto [text, navigation] = test::combined_with_navigation({{"f1", "a.txt", "A\n"}});
         // The navigation is built but deliberately not written, so the ids in the text have
         // nothing to refer to.
         t.write_combined("files.md", text);
       }, "Export failed: combined markdown contains ctx ids but varnelith_pack_navigation.json is missing."},
      {"ids with broken navigation", [](ExportWriter& t) {
         auto [text, navigation] = test::combined_with_navigation({{"f1", "a.txt", "A\n"}});
         t.write_combined("files.md", text);
         // A navigation file that cannot be parsed gives the same error as one that is missing.
         t.write_combined("varnelith_pack_navigation.json", "{");
       }, "Export failed: combined markdown contains ctx ids but varnelith_pack_navigation.json is missing."},
      {"a folder named like a combined file", [](ExportWriter& t) {
         t.write_combined("files.md", "# A\n");
         // The listing goes by name and takes the folder in, so the failure comes later, when the
         // files are read. The valid file beside it makes sure that the listing is not empty.
         fs::create_directories(t.combined_ / "x.md");
       }, "Failed to read file: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty `combined` and no export, so an error cannot stem from the
    // case before. The first case then removes the folder itself.
    fs::remove_all(combined_);
    fs::remove_all(export_dir());
    fs::create_directories(combined_);
    c.setup(*this);
    testing::internal::CaptureStderr();
    const Outcome out = run();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error().text, c.error);
    // A failure must leave neither the export folder nor a staging folder behind, since a
    // half-made export could pass for a finished one.
    EXPECT_FALSE(fs::exists(export_dir()));
    EXPECT_EQ(hidden_siblings(), 0);
  }
}

TEST_F(ExportWriter, AFailedReplaceKeepsTheEarlierExportWhole) {
  write_combined("files.md", "# A\n");
  ASSERT_TRUE(run().result.ok());
  const std::string earlier = test::read_file(export_dir() / bundle_name());
  fs::create_directories(combined_ / "x.md");  // the join fails after the folder is chosen
  // Answers the question about the existing folder with yes, so the run goes past the choice and
  // fails afterwards, with leave to replace the earlier export.
  auto script = platform::ScriptedDialogs::from_json("[\"yes\"]");
  ASSERT_TRUE(script.ok());
  dialogs_ = std::move(*script);
  testing::internal::CaptureStderr();
  const Outcome out = run();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(out.result.ok());
  EXPECT_EQ(out.result.error().text, "Failed to read file: Is a directory");
  // Consent to replace is not enough to delete: the old bundle stays until the new export is
  // complete.
  EXPECT_EQ(test::read_file(export_dir() / bundle_name()), earlier);
  EXPECT_EQ(hidden_siblings(), 0);
}

TEST_F(ExportWriter, FolderChoiceErrorsAreReportedUnlessTheUserCancelled) {
  write_small_pack();
  test::write_file(export_dir(), "a file of the user's");
  struct Case { std::string answer; std::string error; };
  // A plain file stands where the export folder would go. With "yes" the removal fails because it
  // is not a folder; with "cancel" the run stops at the question. The file must survive both.
  const std::vector<Case> cases = {
      {"yes", "Failed to remove existing export folder: Not a directory"},
      {"cancel", "Export cancelled by user."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    auto script = platform::ScriptedDialogs::from_json("[\"" + c.answer + "\"]");
    ASSERT_TRUE(script.ok());
    dialogs_ = std::move(*script);
    testing::internal::CaptureStderr();
    const Outcome out = run();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(out.result.ok());
    EXPECT_EQ(out.result.error().text, c.error);
    // The failure is the answer; its line is written once, where the command answers (the
    // dispatcher), so the writer itself writes none, and a cancel is no failure there either.
    EXPECT_EQ(err.find("[ERROR]"), std::string::npos) << err;
    EXPECT_EQ(test::read_file(export_dir()), "a file of the user's");
    // The folder is chosen before the first progress value is sent, so a run that ends there
    // reports none.
    EXPECT_TRUE(out.progress.empty());
  }
}

TEST_F(ExportWriter, ProvenanceKitThatCannotBeCreatedFailsWithItsText) {
  const fs::path folder = root_.path() / "out";
  fs::create_directories(folder / "project_provenance_kit.zip");  // a folder where the kit would go
  auto kit = write_provenance_kit(folder, combined_, project_.project_id, std::time(nullptr));
  ASSERT_FALSE(kit.ok());
  // Only the beginning is compared, because the rest of the message depends on the cause that is
  // reported.
  EXPECT_EQ(kit.error().text.rfind("Failed to create provenance ZIP: ", 0), 0u) << kit.error().text;
}

TEST_F(ExportWriter, MoreThanTenCombinedFilesWarnOnce) {
  // The two sides of the limit: 10 files give no warning, 11 give one, and not one for each file
  // too many.
  for (const int count : {10, 11}) {
    SCOPED_TRACE(count);
    fs::remove_all(combined_);
    fs::remove_all(export_dir());
    for (int i = 0; i < count; ++i) write_combined("notes" + std::to_string(i) + ".md", "# N\n\ntext\n");
    const std::size_t before = sink_.payloads_of("qv://export-warning").size();
    ASSERT_TRUE(run().result.ok());
    EXPECT_EQ(sink_.payloads_of("qv://export-warning").size() - before, count == 11 ? 1u : 0u);
  }
}

TEST_F(ExportWriter, SavePathChoosesTheParentFolder) {
  write_small_pack();
  const fs::path exports = root_.path() / "Exports";
  fs::create_directories(exports / "Reports.2024");
  struct Case { std::string save_path; fs::path export_folder; };
  // An existing folder is taken as the parent even if its name has a dot. Otherwise a last name
  // with a dot is read as a file name and dropped, so "Later.2025" leads to "Exports". Without a
  // dot it is a folder to be created, like "new/deeper".
  const std::vector<Case> cases = {
      {(exports / "pack.md").string(), exports / "Field Notes"},
      {exports.string(), exports / "Field Notes"},
      {(exports / "Reports.2024").string(), exports / "Reports.2024" / "Field Notes"},  // an existing folder
      {(exports / "Later.2025").string(), exports / "Field Notes"},                     // no such folder: a file name
      {(exports / "new" / "deeper").string(), exports / "new" / "deeper" / "Field Notes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.save_path);
    // Three of the cases lead to the same export folder, so it is cleared before each run to avoid
    // the question about an existing one.
    fs::remove_all(c.export_folder);
    const Outcome out = run(c.save_path);
    ASSERT_TRUE(out.result.ok()) << out.result.error().text;
    EXPECT_EQ(out.result->export_dir, c.export_folder.string());
    EXPECT_TRUE(fs::exists(c.export_folder / bundle_name()));
  }
}

TEST_F(ExportWriter, ProvenanceKitListsItsEntriesInNameOrderWithDeflate) {
  write_small_pack();
  write_combined("contribution-manifest.json", std::string(manifest_json));
  project_.export_with_provenance = true;
  save_project();
  const Outcome out = run();
  ASSERT_TRUE(out.result.ok()) << out.result.error().text;
  const fs::path kit = export_dir() / "project_provenance_kit.zip";
  auto archive = utils::ZipArchive::open_file(kit);
  ASSERT_TRUE(archive.ok()) << archive.error().text;
  std::vector<std::string> names;
  for (const utils::ZipEntry& e : archive->entries()) {
    names.push_back(e.name);
    EXPECT_EQ(e.method, static_cast<std::uint16_t>(utils::ZipMethod::deflate)) << e.name;
  }
  // Compared in the order of the archive, not sorted first, so the kit has to write its entries by
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"anonymization_rules.json", "contribution-manifest.json",
                                             "redaction_map.json", "version_metadata.json"}));
  // The manifest is copied as it is, without being parsed and written again, which would change
  // its white space.
  EXPECT_EQ(*archive->read("contribution-manifest.json"), manifest_json);
  EXPECT_EQ(*archive->read("anonymization_rules.json"), "[]");
  // The completion is announced after the kit.
  EXPECT_EQ(out.progress.size(), 3u);
}

TEST_F(ExportWriter, MissingContributionManifestLeavesItsKitEntryOut) {
  write_small_pack();
  project_.export_with_provenance = true;
  save_project();
  ASSERT_TRUE(run().result.ok());
  auto archive = utils::ZipArchive::open_file(export_dir() / "project_provenance_kit.zip");
  ASSERT_TRUE(archive.ok());
  // An absent manifest leaves its entry out altogether rather than adding an empty one, and the
  // kit is still made with the others.
  EXPECT_EQ(archive->find("contribution-manifest.json"), nullptr);
  EXPECT_NE(archive->find("redaction_map.json"), nullptr);
}

TEST_F(ExportWriter, ProvenanceKitEntriesCarryTheUtcTimeAndMode0644) {
  write_small_pack();
  project_.export_with_provenance = true;
  save_project();
  test::ScopedEnv env;
  env.set("TZ", "UTC-5");  // five hours east of UTC: local and UTC wall clocks differ
  // Makes the C library read TZ again, since setting the variable alone need not change local time
  // conversions.
  tzset();
  // The kit's time is the export's clock, 2025-03-07 14:05:10 UTC, not the system's.
  now_ = std::chrono::sys_days{std::chrono::March / 7 / 2025} + std::chrono::hours(14) + std::chrono::minutes(5) +
         std::chrono::seconds(10);
  // Kept in a variable and asserted once the zone is restored. A fatal assertion here would leave
  // the test before the second tzset().
  const bool exported = run().result.ok();
  env.unset("TZ");
  tzset();
  ASSERT_TRUE(exported);
  const std::string kit = test::read_file(export_dir() / "project_provenance_kit.zip");
  // The fixed part of a local file header is 30 bytes, so the reads at bytes 10 and 12 stay inside
  // the file.
  ASSERT_GT(kit.size(), 30u);
  // ZIP numbers have the low byte first. The cast to unsigned char comes first because a plain
  // char may be negative and would spread its sign over the upper bits.
  auto u16 = [&](std::size_t at) { return static_cast<unsigned>(static_cast<unsigned char>(kit[at])) |
                                          static_cast<unsigned>(static_cast<unsigned char>(kit[at + 1])) << 8; };
  // The first local file header: DOS time at byte 10, DOS date at byte 12.
  const unsigned dos_time = u16(10);
  const unsigned dos_date = u16(12);
  // Seconds are stored in steps of two, so 10 becomes 5 and the whole value is 0x70A5. Local time
  // would give hour 19 instead of 14.
  EXPECT_EQ(dos_time, (14u << 11) | (5u << 5) | (10u / 2));
  // Years count from 1980, so 2025 is stored as 45, and with month 3 and day 7 the value is
  // 0x5A67.
  EXPECT_EQ(dos_date, ((2025u - 1980u) << 9) | (3u << 5) | 7u);
  // The central directory's external attributes: a regular file, mode 0644.
  const std::size_t central = kit.find(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // The attributes are four bytes at offset 38 of the central header, and the upper two, at 40,
  // hold the Unix mode. Octal 0100000 marks a regular file and 0644 is its permissions.
  EXPECT_EQ(u16(central + 40), 0100644u);
}

TEST(ExportTime, LocalTimeCarriesItsOffsetAndTheFewestFractionDigits) {
  test::ScopedEnv env;
  // In a POSIX TZ value the sign is reversed: "UTC-2" is two hours east of UTC and prints as
  // +02:00.
  env.set("TZ", "UTC-2");
  tzset();
  const auto epoch = std::chrono::system_clock::time_point{};
  EXPECT_EQ(local_rfc3339(epoch), "1970-01-01T02:00:00+02:00");
  // Fractions are written in groups of three digits: 120 milliseconds give .120 and not .12, one
  // microsecond needs six digits, and a whole second has no fraction.
  EXPECT_EQ(local_rfc3339(epoch + std::chrono::milliseconds(120)), "1970-01-01T02:00:00.120+02:00");
  EXPECT_EQ(local_rfc3339(epoch + std::chrono::microseconds(1)), "1970-01-01T02:00:00.000001+02:00");
  // 22:00 UTC is midnight two hours further east, so the local date is already the next day.
  EXPECT_EQ(local_date(epoch + std::chrono::hours(22)), "1970-01-02");
  env.set("TZ", "UTC+5");
  tzset();
  // Five hours west of UTC the epoch falls on the evening before, so the date and even the year go
  // back.
  EXPECT_EQ(local_rfc3339(epoch), "1969-12-31T19:00:00-05:00");
  env.unset("TZ");
  tzset();
}

}  // namespace
}  // namespace vl::commands::exporting

namespace vl::commands::exporting {
namespace {

class ExportShape : public test::ExportFixture {};

TEST_F(ExportShape, CountsPartsAndTellsTheLayoutWithoutWriting) {
  auto [text, navigation] = test::combined_with_navigation({{"f1", "a.txt", "A\n"}});
  write_combined("files.md", text);
  struct Case { std::string name; std::function<void(ExportShape&)> setup; std::string shape; };
  // The cases build on each other: the second replaces the good navigation with a corrupt one, and
  // the third replaces the text while that corrupt file is still there. Their order therefore
  // matters.
  const std::vector<Case> cases = {
      {"readable navigation", [nav = navigation](ExportShape& t) { t.write_navigation(nav); },
       R"({"part_count":1,"uses_nav_layout":true,"folder_name":"Field Notes"})"},
      {"corrupt navigation", [](ExportShape& t) { t.write_combined("varnelith_pack_navigation.json", "[1"); },
       R"({"part_count":1,"uses_nav_layout":false,"folder_name":"Field Notes"})"},
      {"no ids", [](ExportShape& t) { t.write_combined("files.md", "# Plain\n"); },
       R"({"part_count":1,"uses_nav_layout":false,"folder_name":"Field Notes"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.setup(*this);
    // Corrupt navigation beside ctx ids does not fail here. The shape only reports that the
    // navigation layout is not used, while the writer refuses the same pack.
    auto shape = compute_llm_context_shape(project_.project_id);
    ASSERT_TRUE(shape.ok()) << shape.error().text;
    // Compared as compact JSON, so the names and the order of the keys are checked along with the
    // values.
    EXPECT_EQ(json::write_compact(json::to_value(*shape)), c.shape);
  }
  EXPECT_FALSE(fs::exists(pack_ / "Field Notes"));
  // With only the index left, the shape gives the same error as the writer for a folder without
  // pack text.
  fs::remove(combined_ / "files.md");
  write_combined("knowledge-index.md", "x");
  EXPECT_EQ(compute_llm_context_shape(project_.project_id).error().text, "No markdown files found in combined directory");
}

}  // namespace
}  // namespace vl::commands::exporting
