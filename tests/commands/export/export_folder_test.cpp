// Choosing the export folder and listing the combined files an export joins.
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/export/combined_files.hpp"
#include "commands/export/folder_choice.hpp"
#include "commands/pack_build/output/combined_writer.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "commands/export_fixture.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;
using platform::FolderPick;
using platform::MessageAnswer;
using Step = platform::ScriptedDialogs::Step;

// The label matters for the kind `labelled`; the other kinds leave it empty.
Step answer(MessageAnswer::Kind kind, std::string label = {}) { return {Step::Kind::message, {kind, std::move(label)}, {}}; }
// A default FolderPick plays a picker that was dismissed without a choice.
Step folder(FolderPick pick) { return {Step::Kind::folder, {}, std::move(pick)}; }

class FolderChoice : public testing::Test {
 protected:
  // Runs one choice against scripted answers. The dialogs are new for each call, so shown() covers
  // the latest call, while sink_ gathers the events of all calls in a test.
  Result<ExportFolderChoice> choose(std::vector<Step> steps, const std::string& name = "Field Notes") {
    dialogs_ = std::make_unique<platform::ScriptedDialogs>(std::move(steps));
    testing::internal::CaptureStderr();
    auto r = choose_export_folder(dialogs_.get(), sink_, root_.path() / "parent", name);
    // The capture ends before the caller's checks run, so their own output is not swallowed.
    // stderr_ holds the text of the latest call.
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  // This path fits the default name that choose() passes; a test with another name has to build
  // its own.
  fs::path target() const { return root_.path() / "parent" / "Field Notes"; }
  std::vector<std::string> shown_kinds() const {
    std::vector<std::string> out;
    for (const auto& v : dialogs_->shown()) out.push_back(v.find("dialog")->as_string());
    return out;
  }

  test::TempDir root_;
  test::RecordingSink sink_;
  std::unique_ptr<platform::ScriptedDialogs> dialogs_;
  std::string stderr_;
};

TEST_F(FolderChoice, NewTargetIsChosenWithoutAnyDialog) {
  auto r = choose({});
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->folder, target());
  EXPECT_FALSE(r->replaces);
  // Choosing has no effect on the disk; the folder comes into being through StagedExportFolder.
  EXPECT_FALSE(fs::exists(target()));  // made only when the export is complete
  EXPECT_TRUE(dialogs_->shown().empty());
}

TEST_F(FolderChoice, ExistingTargetAsksWithTheExactDialog) {
  fs::create_directories(target());
  // Cancelling is enough here, since the dialog is recorded when it is shown, whatever the answer.
  ASSERT_FALSE(choose({answer(MessageAnswer::Kind::cancel)}).ok());
  ASSERT_EQ(dialogs_->shown().size(), 1u);
  const json::Value shown = dialogs_->shown()[0];
  EXPECT_EQ(shown.find("title")->as_string(), "Export folder exists");
  EXPECT_EQ(shown.find("message")->as_string(),
            "A folder named \"Field Notes\" already exists here:\n" + (root_.path() / "parent").string() +
                "\n\nReplace it with a new export, or choose a different parent folder.");
  // The three escaped bytes are the UTF-8 form of the ellipsis. A scripted label must use the same
  // bytes to count as this button.
  EXPECT_EQ(json::write_compact(*shown.find("buttons")), "[\"Replace\",\"Other location\xE2\x80\xA6\",\"Cancel\"]");
}

TEST_F(FolderChoice, AnswersThatCancel) {
  // Only a clear choice to replace or to move on does anything: a plain `ok` and an unknown label
  // both end as a cancel, so no folder is replaced by accident.
  const std::vector<Step> answers = {answer(MessageAnswer::Kind::cancel),
                                     answer(MessageAnswer::Kind::labelled, "Cancel"),
                                     answer(MessageAnswer::Kind::ok),
                                     answer(MessageAnswer::Kind::labelled, "Maybe")};
  for (const Step& a : answers) {
    fs::create_directories(target());
    auto r = choose({a});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "Export cancelled by user.");
    EXPECT_TRUE(r.error().cancelled());
    EXPECT_TRUE(fs::is_directory(target()));
  }
  // stderr_ comes from the last pass of the loop, so the "Maybe" answer has to stay last in the
  // list.
  EXPECT_NE(stderr_.find("[WARN] [export] Unrecognized dialog result Maybe; treating as cancel"), std::string::npos);
  // Nobody to answer: a cancel.
  testing::internal::CaptureStderr();
  auto r = choose_export_folder(nullptr, sink_, root_.path() / "parent", "Field Notes");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.error().text, "Export cancelled by user.");
}

TEST_F(FolderChoice, ReplaceIsChosenForAFolderOfAnEarlierExport) {
  // These are the kinds of names an export writes: the main text, a further part of it and the
  // provenance kit. A folder holding nothing else may be replaced.
  test::write_file(target() / "Field Notes_context_2024-05-01-v1.md", "old");
  test::write_file(target() / "Field Notes_context_2024-05-01-v1_part2.md", "old");
  test::write_file(target() / "project_provenance_kit.zip", "old");
  // The `yes` answer and the button text "Replace" mean the same. The second pass finds the folder
  // unchanged because choosing removes nothing.
  for (const Step& a : {answer(MessageAnswer::Kind::yes), answer(MessageAnswer::Kind::labelled, "Replace")}) {
    auto r = choose({a});
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(r->folder, target());
    EXPECT_TRUE(r->replaces);
    // The earlier export stays until its successor is complete.
    EXPECT_EQ(test::read_file(target() / "Field Notes_context_2024-05-01-v1.md"), "old");
  }
}

TEST_F(FolderChoice, ReplaceKeepsAFolderThatHoldsAnythingElse) {
  // The name is the entry that the error must quote, and `add` creates it in the target.
  struct Case { std::string name; std::function<void(const fs::path&)> add; };
  // The second case has the form of an export's file name but another project's name, so the name
  // in front must match as well. The third shows that even an empty subfolder blocks the
  // replacement.
  const std::vector<Case> cases = {
      {"notes.txt", [](const fs::path& t) { test::write_file(t / "notes.txt", "mine"); }},
      {"Other_context_2024-05-01-v1.md", [](const fs::path& t) { test::write_file(t / "Other_context_2024-05-01-v1.md", "x"); }},
      {"sub", [](const fs::path& t) { fs::create_directories(t / "sub"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The refusal leaves the stray entry in place, so the folder is rebuilt for each case;
    // otherwise the error could name the entry of the case before.
    fs::remove_all(target());
    test::write_file(target() / "Field Notes_context_2024-05-01-v1.md", "old");
    c.add(target());
    auto r = choose({answer(MessageAnswer::Kind::yes)});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text, "The export folder \"" + target().string() + "\" was not replaced: it holds \"" + c.name +
                                  "\", which an earlier export did not write.");
    // The refusal is a real failure and not a cancel, so callers can tell the two apart.
    EXPECT_FALSE(r.error().cancelled());
    EXPECT_TRUE(fs::exists(target() / c.name));
    EXPECT_TRUE(fs::exists(target() / "Field Notes_context_2024-05-01-v1.md"));
    const auto warnings = sink_.payloads_of("qv://export-warning");
    ASSERT_FALSE(warnings.empty());
    // The sink keeps events over all passes, so the latest warning is the one that belongs to this
    // case.
    EXPECT_NE(warnings.back().find(c.name), std::string::npos) << warnings.back();
  }
}

TEST_F(FolderChoice, KeptFolderWarningQuotesItsPathAndTheFile) {
  // The file name itself contains double quotes, which the message has to escape inside its own
  // quotes.
  test::write_file(target() / "say \"hi\".txt", "mine");
  auto r = choose({answer(MessageAnswer::Kind::yes)});
  ASSERT_FALSE(r.ok());
  // After the compiler has read the literal, the message holds a backslash before each inner
  // quote.
  const std::string expected = "The export folder \"" + target().string() +
                               "\" was not replaced: it holds \"say \\\"hi\\\".txt\", which an earlier export did not write.";
  // The JSON writer escapes the message a second time, so the expected payload is built with the
  // same writer and not typed by hand.
  EXPECT_EQ(sink_.payloads_of("qv://export-warning").back(),
            json::write_compact(json::Value::object({{"message", json::Value(expected)}})));
  EXPECT_NE(stderr_.find("[WARN] [export] " + expected), std::string::npos) << stderr_;
}

TEST_F(FolderChoice, ReplaceRefusesAFileOfThatName) {
  // A plain file counts as an existing target, so the dialog still appears, but agreeing to
  // replace it must not delete the file.
  test::write_file(target(), "a file");
  auto r = choose({answer(MessageAnswer::Kind::yes)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Failed to remove existing export folder: Not a directory");
  EXPECT_EQ(test::read_file(target()), "a file");
}

TEST_F(FolderChoice, ReplaceThatCannotResolveTheTargetNamesItQuoted) {
  fs::create_directories(root_.path() / "parent");
  // A test that follows links would report this target as missing. The choice notices the link
  // itself and then fails to resolve it.
  fs::create_symlink(root_.path() / "gone", target());  // something is there, but it leads nowhere
  auto r = choose({answer(MessageAnswer::Kind::yes)});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Cannot verify export path (expected \"" + target().string() +
                                "\"): No such file or directory");
  // is_symlink looks at the link and not at where it leads; exists() would be false here even
  // though the link was kept.
  EXPECT_TRUE(fs::is_symlink(target()));
}

TEST_F(FolderChoice, OtherLocationPicksAnotherParent) {
  fs::create_directories(target());
  const fs::path other = root_.path() / "other";
  // The second parent holds a folder of the same name too, which forces another round of
  // questions.
  fs::create_directories(other / "Field Notes");
  // Dismissed picker: asked again for the same parent; a picked folder whose target also exists:
  // asked again naming it; then a fresh parent.
  auto r = choose({answer(MessageAnswer::Kind::no), folder({}), answer(MessageAnswer::Kind::labelled, "Other location\xE2\x80\xA6"),
                   folder({FolderPick::Kind::local, other, {}}), answer(MessageAnswer::Kind::no),
                   folder({FolderPick::Kind::local, root_.path() / "fresh" / "deep", {}})});
  ASSERT_TRUE(r.ok()) << r.error().text;
  // The picked parent does not exist yet and is still accepted, since nothing is there to be
  // replaced.
  EXPECT_EQ(r->folder, root_.path() / "fresh" / "deep" / "Field Notes");
  // Three rounds of message and folder picker: the first picker is dismissed, the second leads to
  // an occupied parent, and the third ends the loop without another message.
  EXPECT_EQ(shown_kinds(), (std::vector<std::string>{"message", "folder", "message", "folder", "message", "folder"}));
  const auto shown = dialogs_->shown();
  // Index 2 is the message after the dismissed picker, which names the first parent again; index 4
  // names the parent picked in between.
  EXPECT_NE(shown[2].find("message")->as_string().find((root_.path() / "parent").string()), std::string::npos);
  EXPECT_NE(shown[4].find("message")->as_string().find(other.string()), std::string::npos);
  EXPECT_EQ(shown[1].find("title")->as_string(), "Choose folder for exported context");
}

TEST_F(FolderChoice, PickedAddressThatIsNotLocal) {
  fs::create_directories(target());
  // An address that is not a local path ends the choice with an error, where a dismissed picker
  // would lead back to the question.
  auto r = choose({answer(MessageAnswer::Kind::no), folder({FolderPick::Kind::not_local, {}, "sftp://host/x"})});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Could not use the selected folder.");
  EXPECT_NE(stderr_.find("[WARN] [export] Selected folder path could not be converted to a local path"), std::string::npos);
}

TEST_F(FolderChoice, ReservedDeviceNameIsPrefixed) {
  // The folder is made under the prefixed name, so the dialog appears only if "CON" is turned into
  // "_CON" before the target is looked up.
  fs::create_directories(root_.path() / "parent" / "_CON");
  ASSERT_FALSE(choose({answer(MessageAnswer::Kind::cancel)}, "CON").ok());
  EXPECT_NE(dialogs_->shown()[0].find("message")->as_string().find("\"_CON\""), std::string::npos);
}

// --- the staged export folder ---

class StagedFolder : public testing::Test {
 protected:
  fs::path parent() const { return root_.path() / "out"; }
  fs::path target() const { return parent() / "Field Notes"; }
  // Every name in the parent folder, hidden ones included.
  std::vector<std::string> parent_entries() const {
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(parent())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  test::TempDir root_;
};

TEST_F(StagedFolder, ANewExportAppearsOnlyWhenMovedIntoPlace) {
  fs::create_directories(parent());
  auto staged = StagedExportFolder::create({target(), false});
  ASSERT_TRUE(staged.ok()) << staged.error().text;
  // The staging folder sits beside the target, so both are on the same file system and a rename
  // can put the finished export in place.
  EXPECT_EQ(staged->staging().parent_path(), parent());
  // The leading dot hides the unfinished folder in ordinary listings on Unix.
  EXPECT_EQ(staged->staging().filename().string().front(), '.');
  test::write_file(staged->staging() / "Field Notes_context_2024-05-01-v1.md", "new");
  EXPECT_FALSE(fs::exists(target()));
  ASSERT_TRUE(staged->move_into_place().ok());
  EXPECT_EQ(test::read_file(target() / "Field Notes_context_2024-05-01-v1.md"), "new");
  // One entry is left, so the staging name is gone after the move.
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Field Notes"});
}

TEST_F(StagedFolder, AReplacedExportGoesOnlyAfterItsSuccessorIsInPlace) {
  test::write_file(target() / "Field Notes_context_2024-05-01-v1.md", "old");
  {
    // The inner block ends the staged object's life before the checks below, so they see the
    // folder after its clean-up as well.
    auto staged = StagedExportFolder::create({target(), true});
    ASSERT_TRUE(staged.ok());
    test::write_file(staged->staging() / "Field Notes_context_2024-05-02-v1.md", "new");
    // Creating and filling the staging folder leaves the earlier export readable until the move.
    EXPECT_EQ(test::read_file(target() / "Field Notes_context_2024-05-01-v1.md"), "old");
    ASSERT_TRUE(staged->move_into_place().ok());
  }
  EXPECT_FALSE(fs::exists(target() / "Field Notes_context_2024-05-01-v1.md"));
  EXPECT_EQ(test::read_file(target() / "Field Notes_context_2024-05-02-v1.md"), "new");
  // Neither the staging folder nor a set-aside copy of the old export may remain next to the new
  // one.
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Field Notes"});
}

TEST_F(StagedFolder, AnExportThatStopsLeavesNothingAndKeepsTheEarlierOne) {
  test::write_file(target() / "Field Notes_context_2024-05-01-v1.md", "old");
  // Both modes are tried: a target that does not exist yet, and one that replaces an earlier
  // export.
  for (bool replaces : {false, true}) {
    // The object is destroyed at the end of each pass, and that removes the staging folder with
    // its partial file.
    auto staged = StagedExportFolder::create({parent() / (replaces ? "Field Notes" : "Fresh"), replaces});
    ASSERT_TRUE(staged.ok());
    test::write_file(staged->staging() / "half.md", "partial");
  }  // never moved into place
  EXPECT_EQ(parent_entries(), std::vector<std::string>{"Field Notes"});
  EXPECT_EQ(test::read_file(target() / "Field Notes_context_2024-05-01-v1.md"), "old");
}

TEST_F(StagedFolder, AFolderMadeMeanwhileIsNotOverwritten) {
  fs::create_directories(parent());
  auto staged = StagedExportFolder::create({target(), false});
  ASSERT_TRUE(staged.ok());
  // The target appears after create() found it free, so the check has to happen again at the
  // moment of the move.
  test::write_file(target() / "theirs.txt", "mine");
  testing::internal::CaptureStderr();
  auto moved = staged->move_into_place();
  testing::internal::GetCapturedStderr();
  ASSERT_FALSE(moved.ok());
  // The choice was made with `replaces` false, so a folder found at the target is an error and is
  // not treated as an earlier export.
  EXPECT_EQ(moved.error().text, "Failed to create export folder: File exists");
  EXPECT_EQ(test::read_file(target() / "theirs.txt"), "mine");
}

// --- combined files ---

class CombinedFiles : public testing::Test {
 protected:
  // The names are returned in the order of the listing and are not sorted here, because that order
  // is what the tests check.
  std::vector<std::string> listed() {
    auto r = list_combined_markdown(dir_.path());
    EXPECT_TRUE(r.ok());
    std::vector<std::string> names;
    for (const auto& p : *r) names.push_back(p.filename().string());
    return names;
  }
  test::TempDir dir_;
};

TEST_F(CombinedFiles, ListsInRankAndPartOrderWithoutEarlierOutputs) {
  // Eight of the names are listed. The index file, earlier exports, the project_context file and
  // names not ending in lower-case ".md" drop out. Emails come first, then files, then knowledge,
  // then the rest by byte order; "FILES.md" belongs to the rest because case matters.
  for (const char* name : {"files.md", "knowledge.md", "emails_part2.md", "emails_part1.md", "files_part10.md",
                           "files_part2.md", "Notes.md", "FILES.md", "knowledge-index.md", "P_context_2024-05-01-v2.md",
                           "P_context_2024-05-01-v2_part3.md", "project_context_x.md", "notes.MD", "notes.markdown",
                           "consent-manifest.json"}) {
    test::write_file(dir_.path() / name, "x");
  }
  // "files.md" and the parts are not parts of one file: byte order puts "." before "_".
  EXPECT_EQ(listed(), (std::vector<std::string>{"emails_part1.md", "emails_part2.md", "files.md", "files_part2.md",
                                                "files_part10.md", "knowledge.md", "FILES.md", "Notes.md"}));
}

TEST_F(CombinedFiles, PartsFollowByNumberAndOtherTiesByByteOrder) {
  for (const char* name : {"files_z.md", "files_part10.md", "files.md", "files_part2.md", "files_a.md"}) {
    test::write_file(dir_.path() / name, "x");
  }
  // Names are compared by bytes up to the part number, so "files_a" stands before the parts and
  // "files_z" after them. The numbers compare as numbers: 2 before 10, where bytes would put "10"
  // first.
  EXPECT_EQ(listed(), (std::vector<std::string>{"files.md", "files_a.md", "files_part2.md", "files_part10.md",
                                                "files_z.md"}));
}

TEST_F(CombinedFiles, JoinsEachFileWithAnEmptyLineAfterIt) {
  test::write_file(dir_.path() / "a.md", "abc");
  test::write_file(dir_.path() / "b.md", "");
  test::write_file(dir_.path() / "c.md", "line\n");
  auto joined = order_combined_files({dir_.path() / "a.md", dir_.path() / "b.md", dir_.path() / "c.md"});
  ASSERT_TRUE(joined.ok());
  // Two line ends follow "abc" and the empty file; "line\n" already ends its line and gets just
  // one more.
  EXPECT_EQ(*joined, "abc\n\n\n\nline\n\n");
}

// The pack writes a long category as part files, each with its own front matter, header and part
// heading; the export's text holds the category once: one header and the parts' texts in order.
TEST_F(CombinedFiles, ExportJoinsACategorysPartsBackIntoOneText) {
  std::string text;
  // Each document adds a little over 90,000 bytes, so the loop stops after 28 of them, with about
  // 2.52 million bytes.
  for (int k = 0; text.size() < 2'500'000; ++k) {
    text += "\n\n[id: ctx_" + std::to_string(1000 + k) + "]\n\n# doc" + std::to_string(k) + "\n\n" +
            std::string(90'000, 'a' + k % 26);
  }
  const model::ConsentSettings consent;
  const build::CombinedPartsInput input{consent, "p1", {}, dir_.path()};
  std::vector<model::OutputFileInfo> written;
  ASSERT_TRUE(build::write_category_parts(input, build::CombinedCategory::files, text, written).ok());
  // With a single part there would be nothing to join back, so the number of parts is fixed first.
  ASSERT_EQ(written.size(), 3u);
  // Emails rank before files, so this text must open the joined result, which is checked below.
  test::write_file(dir_.path() / "emails.md", "---\nvarnelith:\n  version: \"1.0\"\n---\n\nmail text\n");

  auto files = list_combined_markdown(dir_.path());
  ASSERT_TRUE(files.ok());
  auto joined = join_for_export(*files);
  ASSERT_TRUE(joined.ok());
  // Counts every place where the text occurs; the search goes on one character after each hit.
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = joined->find(what); at != std::string::npos; at = joined->find(what, at + 1)) ++n;
    return n;
  };
  // Each part file brought its own header; one stays for the category, and the markers that number
  // the parts are gone along with the parts' front matter.
  EXPECT_EQ(count("# Varnelith Generated Document"), 1u);
  EXPECT_EQ(count("(part "), 0u);
  EXPECT_EQ(count("(Part "), 0u);
  EXPECT_EQ(count("role: corpus"), 0u);
  // A file that is not a part keeps its own front matter.
  EXPECT_EQ(joined->rfind("---\nvarnelith:\n  version: \"1.0\"\n---\n\nmail text\n\n", 0), 0u) << joined->substr(0, 200);
  // The parts' texts follow one another, each ended by an empty line.
  const auto parts = context_pack::split_into_parts(text, build::pack_part_target_bytes, build::pack_part_hard_limit_bytes);
  ASSERT_EQ(parts.size(), 3u);
  const std::string tail = parts[0] + "\n\n" + parts[1] + "\n\n" + parts[2] + "\n\n";
  // Only the end is compared, since the mail text and the category's one header stand before the
  // parts.
  EXPECT_TRUE(joined->ends_with(tail));
}

TEST_F(CombinedFiles, TextThatIsNotUtf8FailsTheJoin) {
  // The byte FF cannot occur in valid UTF-8, so the file is readable from disk but not as text.
  test::write_file(dir_.path() / "a.md", "ok\xff");
  testing::internal::CaptureStderr();
  auto joined = order_combined_files({dir_.path() / "a.md"});
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(joined.ok());
  // Searching backwards from position 0 can match only at the start, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(joined.error().text.rfind("Failed to read file: ", 0), 0u);
  EXPECT_EQ(err.rfind("[ERROR] [export] Failed to read \"", 0), 0u) << err;
}

}  // namespace
}  // namespace vl::commands::exporting
