// The combining stage on prepared build collections: section order and ctx ids, threads with
// their attachments, duplicates of one file, documents read back, page accounting and pruning.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/pack_build/build_run.hpp"
#include "store/file_ids.hpp"
#include "support/event_sinks.hpp"
#include "utils/local_source_path.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

using vl::test::NullSink;

// Runs the combining stage alone: each test fills by hand the collections, detection result and
// project data the stage reads from `run_`, calls combine, and then checks the texts, the
// navigation entries and the folder of individual documents.
class CombiningStage : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    run_.project.project_id = "p1";
    // Without metadata the sections carry no front matter; the tests about front matter switch it
    // on themselves.
    run_.settings.consent.include_metadata = false;
    run_.individual = root_.path() / "individual";
    fs::create_directories(run_.individual);
  }
  // Each call replaces `stderr_`, so a test reads the log of its latest run. The emitter belongs
  // to the caller because the navigation is taken from it afterwards.
  Result<CombinedTexts> combine(context_pack::CombineNavEmitter& emitter) {
    testing::internal::CaptureStderr();
    auto r = run_combining_stage(run_, emitter);
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  // Moves out of the emitter, so it is called once and after combine. A failure is recorded and
  // gives an empty list, which the size check of the caller then stops on.
  static std::vector<context_pack::ContextPackNavEntryV1> entries(context_pack::CombineNavEmitter& emitter) {
    auto nav = std::move(emitter).into_navigation_v1();
    EXPECT_TRUE(nav.ok());
    return nav.ok() ? nav->entries : std::vector<context_pack::ContextPackNavEntryV1>{};
  }

  NullSink sink_;
  std::atomic<bool> cancel_{false};
  // Built from `sink_` and `cancel_`, so it has to be declared after them: members are initialised
  // in declaration order.
  BuildRun run_{.events = sink_, .request = {}, .cancel = cancel_};
  std::string stderr_;
};

TEST_F(CombiningStage, AThreadAndItsAttachmentsShareReservedIdsAndReferences) {
  const std::string thread = "email-thread://google/acc/t1";
  const std::string att1 = "email-attachment://google/acc/m1/aaaaaaaaaaaaaaaa";
  const std::string att2 = "email-attachment://google/acc/m1/bbbb";
  auto& c = run_.collections;
  c.email_order = {thread, att1, att2};
  // The thread's text names attachments whose sections come later, so their ids must be settled
  // before this text is written: the thread gets ctx_001, and the attachments ctx_002 and ctx_003
  // in `email_order`.
  c.converted_documents[thread] = "Hi, see {{ctx:" + att1 + "}} and {{ctx:" + att2 + "}}.\n";
  c.converted_documents[att1] = "first attachment\n";
  c.converted_documents[att2] = "second attachment\n";
  // Only the first attachment has recorded details, which give its name and conversion issue in
  // the navigation. The second falls back to a name made from its id.
  c.doc_infos[att1] = {"invoice.pdf", "pdf", "partial_pdf"};
  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_TRUE(texts.ok()) << texts.error().text;
  EXPECT_NE(texts->emails.find("Hi, see [ref: ctx_002] and [ref: ctx_003]."), std::string::npos) << texts->emails;
  EXPECT_TRUE(texts->files.empty());

  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), 3u);
  EXPECT_EQ(nav[0].ctx_id, "ctx_001");
  EXPECT_EQ(nav[0].name, "Email Thread: t1");
  EXPECT_EQ(nav[1].ctx_id, "ctx_002");
  EXPECT_EQ(nav[1].name, "invoice.pdf");
  EXPECT_EQ(nav[1].parent_ctx_id, "ctx_001");
  EXPECT_EQ(nav[1].conversion_issue, "partial_pdf");
  EXPECT_EQ(nav[2].name, "Gmail Attachment: bbbb\u2026");
  EXPECT_EQ(nav[2].source, "Gmail attachment");
  EXPECT_EQ(nav[2].parent_ctx_id, "ctx_001");
}

TEST_F(CombiningStage, AttachmentsOfAThreadWithoutDocumentHaveNoParent) {
  const std::string thread = "email-thread://microsoft/acc/conv";
  const std::string att = "email-attachment://microsoft/acc/m1/x";
  // The thread is listed but has no converted document. It gets no section and uses up no id, so
  // the attachment becomes ctx_001 and has no parent to point at.
  run_.collections.email_order = {thread, att};
  run_.collections.converted_documents[att] = "body\n";
  context_pack::CombineNavEmitter emitter("");
  ASSERT_TRUE(combine(emitter).ok());
  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), 1u);
  EXPECT_EQ(nav[0].ctx_id, "ctx_001");
  EXPECT_FALSE(nav[0].parent_ctx_id.has_value());
  EXPECT_EQ(nav[0].source, "Outlook attachment");
}

TEST_F(CombiningStage, OneFileUnderTwoPathTextsGivesOneSectionAndReadBackFilesFollow) {
  const fs::path src = root_.path() / "src";
  test::write_file(src / "a.txt", "a");
  test::write_file(src / "old.txt", "o");
  const std::string key = utils::local_path_key(src / "a.txt");
  run_.collections.converted_documents[key] = "converted a\n";
  // The same file spelled with "/./" in its path. '.' sorts before 'a', so this is the smaller key
  // and its text is the one kept.
  run_.collections.converted_documents[(src / "." / "a.txt").string()] = "same file again\n";
  run_.detection.files_to_convert = {src / "a.txt"};
  // Reused: its individual document survives from an earlier build.
  run_.detection.unchanged_files = {src / "old.txt", src / "a.txt"};
  // `output_filenames` maps a file's path key to the name of its individual document without the
  // extension, so this file is read back from old.md.
  const std::string old_key = utils::local_path_key(src / "old.txt");
  run_.project.output_filenames[old_key] = "old";
  run_.project.output_filenames[key] = "a";
  test::write_file(run_.individual / "old.md", "# Varnelith Generated Document\n\nreused text\n");
  test::write_file(run_.individual / "a.md", "x");
  // No item leads to stale.md, so it is removed. KEEP.MD is not named by any item either, but
  // stays because its extension is in capitals.
  test::write_file(run_.individual / "stale.md", "x");
  test::write_file(run_.individual / "KEEP.MD", "x");

  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_TRUE(texts.ok()) << texts.error().text;
  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), 2u) << texts->files;
  // Of the two texts of one file the smaller key stays (equal modification times).
  EXPECT_EQ(texts->files.find("converted a"), std::string::npos);
  // Key order again: src/./a.txt comes before src/old.txt, whether the text was converted now or
  // read back.
  EXPECT_LT(texts->files.find("same file again"), texts->files.find("reused text"));
  // The file id is derived from the project id and the path key, so it doesn't depend on the
  // section's position.
  EXPECT_EQ(nav[1].file_id, store::file_id_for_path("p1", old_key));

  EXPECT_FALSE(fs::exists(run_.individual / "stale.md"));
  EXPECT_TRUE(fs::exists(run_.individual / "KEEP.MD"));
  EXPECT_TRUE(fs::exists(run_.individual / "old.md"));
}

// More files than are read ahead at once: sections, ids and texts keep the key order, a document
// that is gone is skipped and one that cannot be read is reported, neither leaving a gap in the ids.
TEST_F(CombiningStage, ManyReadBackDocumentsKeepTheirOrder) {
  const fs::path src = root_.path() / "src";
  constexpr int count = 150;
  // Padded to three digits so that key order equals number order; unpadded, f10 would sort before
  // f9.
  auto name_of = [](int k) { return fmt::format("f{:03}", k); };
  for (int k = 0; k < count; ++k) {
    const fs::path file = src / (name_of(k) + ".txt");
    test::write_file(file, "x");
    run_.detection.unchanged_files.push_back(file);
    run_.project.output_filenames[utils::local_path_key(file)] = name_of(k);
    // The item stays listed with its output name; only the document behind it is absent.
    if (k == 40) continue;                                               // gone
    if (k == 41) {
      // A folder of that name passes a check for existence but can't be read as a document, which
      // is the case that must be reported.
      fs::create_directories(run_.individual / "f041.md");  // there, but not a file
    } else {
      test::write_file(run_.individual / (name_of(k) + ".md"), fmt::format("text of {}\n", name_of(k)));
    }
  }
  // The items are handed over backwards, so the order checked below can only come from the stage's
  // own sorting.
  std::reverse(run_.detection.unchanged_files.begin(), run_.detection.unchanged_files.end());

  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_TRUE(texts.ok()) << texts.error().text;
  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), static_cast<std::size_t>(count - 2));
  std::size_t at = 0, previous = 0;
  // `k` counts files and `n` sections. They part after the two skipped files: f042 is section 40
  // counted from zero and must be ctx_041.
  for (int k = 0, n = 0; k < count; ++k) {
    if (k == 40 || k == 41) continue;
    const std::string name = name_of(k) + ".txt";
    EXPECT_EQ(nav[n].ctx_id, context_pack::format_ctx_id(n + 1));
    EXPECT_EQ(nav[n].name, name);
    // Heading and text are searched as one string, which shows that each text sits under its own
    // heading.
    at = texts->files.find("# " + name + "\n\ntext of " + name_of(k) + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    // The first section may start at offset 0, so there is nothing before it to compare with.
    if (n) {
      EXPECT_GT(at, previous) << name;
    }
    previous = at;
    ++n;
  }
  EXPECT_NE(stderr_.find("Failed to read existing individual file " + utils::path_text(run_.individual / "f041.md")),
            std::string::npos)
      << stderr_;
  // A reused document that is gone is passed over without a word in the log, unlike the unreadable
  // one.
  EXPECT_EQ(stderr_.find("f040"), std::string::npos) << stderr_;
}

TEST_F(CombiningStage, AConvertedFilesDocumentThatVanishedEndsTheBuild) {
  const fs::path src = root_.path() / "src";
  for (const char* name : {"a.txt", "b.txt"}) {
    test::write_file(src / name, "x");
    const std::string key = utils::local_path_key(src / name);
    run_.detection.files_to_convert.push_back(src / name);
    // The text is left empty and the entry below names the file that holds it, so combining has to
    // read it from disk.
    run_.collections.converted_documents[key] = "";
    run_.collections.documents_on_disk[key] = {run_.individual / (std::string(name) + ".md"), 10};
  }
  // Only a's document is written, so the failure must come from b. For a file converted in this
  // build a missing document is an error, whereas a reused one is just skipped.
  test::write_file(run_.individual / "a.txt.md", "text of a\n");
  test::write_file(run_.individual / "old.md", "no item names it\n");
  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_FALSE(texts.ok());
  EXPECT_TRUE(fs::exists(run_.individual / "old.md"));  // a combining that fails removes nothing
  // rfind with position 0 tests for a prefix; what follows the colon is the system's own reason
  // and is not pinned down.
  EXPECT_EQ(texts.error().text.rfind("Failed to read individual file " + utils::path_text(run_.individual / "b.txt.md") + ": ", 0),
            0u)
      << texts.error().text;
}

TEST_F(CombiningStage, PageStatisticsGiveTheNavigationsPageAccounting) {
  const fs::path src = root_.path() / "src";
  test::write_file(src / "r.pdf", "%PDF");
  const std::string key = utils::local_path_key(src / "r.pdf");
  // A converted document is enough to get a section; the detection lists stay empty here.
  run_.collections.converted_documents[key] = "text\n";
  core::PdfPageReport report;
  report.page_count = 10;
  // Pages 1 to 6 have text and 7 to 10 have none, so 6 of 10 count as extracted and the entry is
  // marked pages_missing_text. The source is only a stub, so these numbers come from the report
  // and not from the file.
  for (std::uint32_t p = 1; p <= 10; ++p) report.pages.push_back({p <= 6 ? 40u : 0u, 100, p, false, false});
  run_.collections.page_stats[key] = report;
  context_pack::CombineNavEmitter emitter("");
  ASSERT_TRUE(combine(emitter).ok());
  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), 1u);
  EXPECT_EQ(nav[0].page_count, 10u);
  EXPECT_EQ(nav[0].pages_extracted, 6u);
  EXPECT_EQ(nav[0].conversion_issue, "pages_missing_text");
  EXPECT_EQ(nav[0].doc_type, "pdf");
}

// At its end combining removes the Markdown documents no item names; other files, folders and
// the documents of this build's items stay.
TEST_F(CombiningStage, RemovesOnlyTheDocumentsNoItemNames) {
  const fs::path src = root_.path() / "src";
  test::write_file(src / "a.txt", "x");
  const std::string key = utils::local_path_key(src / "a.txt");
  run_.detection.files_to_convert.push_back(src / "a.txt");
  // This name ties a.md to its item and is what spares it from the clean-up.
  run_.project.output_filenames[key] = "a";
  run_.collections.converted_documents[key] = "text of a\n";
  test::write_file(run_.individual / "a.md", "text of a\n");
  for (const char* stale : {"old.md", "older.md"}) test::write_file(run_.individual / stale, "x");
  test::write_file(run_.individual / "notes.txt", "x");
  // A folder stays even though its name ends in .md.
  fs::create_directories(run_.individual / "folder.md");
  context_pack::CombineNavEmitter emitter("");
  ASSERT_TRUE(combine(emitter).ok()) << stderr_;
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(run_.individual)) left.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"a.md", "folder.md", "notes.txt"}));
}

// With no items every document would look stale, so the clean-up is skipped with a warning and the
// stage still succeeds.
TEST_F(CombiningStage, NothingExpectedLeavesTheIndividualFolderAlone) {
  test::write_file(run_.individual / "kept.md", "x");
  context_pack::CombineNavEmitter emitter("");
  ASSERT_TRUE(combine(emitter).ok());
  EXPECT_TRUE(fs::exists(run_.individual / "kept.md"));
  EXPECT_NE(stderr_.find("[WARN] [varnelith] No expected files found - skipping cleanup to avoid deleting all files"),
            std::string::npos);
}


TEST_F(CombiningStage, WithMetadataEveryKindButAttachmentsCarriesItsFrontMatter) {
  run_.settings.consent.include_metadata = true;
  run_.settings.consent.notice_template = "NOTICE";
  const std::string thread = "email-thread://google/acc/t1";
  const std::string att = "email-attachment://google/acc/m1/a1";
  const std::string web = "web://w1";
  const std::string book = "calibre://fp/7";
  const fs::path src = root_.path() / "src";
  test::write_file(src / "a.txt", "a");
  const std::string file = utils::local_path_key(src / "a.txt");
  auto& c = run_.collections;
  c.email_order = {thread, att};
  c.converted_documents[thread] = "thread body\n";
  c.converted_documents[att] = "attachment body\n";
  c.converted_documents[web] = "web body\n";
  // The book's text already ends with the notice, which must not turn up in the combined section.
  c.converted_documents[book] = "book body\n\nNOTICE\n";
  c.converted_documents[file] = "file body\n";
  c.display_names[web] = "Web: Page";
  // The heading keeps this whole name, while the front matter splits it: "Sea Novel" becomes the
  // title and "Ann Reed" the author. A web page's title keeps its "Web: " prefix.
  c.display_names[book] = "Book: Sea Novel \u2014 Ann Reed";
  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_TRUE(texts.ok()) << texts.error().text;

  // Returns everything after the heading up to the end of the combined text, later sections
  // included, so only a match at position 0 is sure to belong to this section.
  const auto block_after = [](const std::string& text, const std::string& heading) {
    const std::size_t at = text.find(heading);
    EXPECT_NE(at, std::string::npos) << heading;
    return at == std::string::npos ? std::string() : text.substr(at + heading.size());
  };
  const std::string thread_part = block_after(texts->emails, "# Email Thread: t1\n\n");
  EXPECT_EQ(thread_part.rfind("---\nvarnelith:\n", 0), 0u) << thread_part;
  EXPECT_NE(thread_part.find("    type: \"email\"\n    title: \"Email Thread: t1\"\n    uri: \"" + thread + "\"\n"),
            std::string::npos);
  const std::string att_part = block_after(texts->emails, "# Gmail Attachment: a1\u2026\n\n");
  // The body follows the heading directly, so an attachment has no front matter of its own.
  EXPECT_EQ(att_part.rfind("attachment body", 0), 0u) << att_part;

  const std::string web_part = block_after(texts->knowledge, "# Web: Page\n\n");
  EXPECT_NE(web_part.find("    type: \"web\"\n    title: \"Web: Page\"\n    uri: \"web://w1\"\n"), std::string::npos)
      << web_part;
  const std::string book_part = block_after(texts->knowledge, "# Book: Sea Novel \u2014 Ann Reed\n\n");
  EXPECT_NE(book_part.find("    type: \"book\"\n    title: \"Sea Novel\"\n    uri: \"calibre://fp/7\"\n"),
            std::string::npos)
      << book_part;
  EXPECT_NE(book_part.find("    original_author: \"Ann Reed\"\n    original_author_role: \"author\"\n"),
            std::string::npos);
  EXPECT_EQ(book_part.find("NOTICE"), std::string::npos) << book_part;

  const std::string file_part = block_after(texts->files, "# a.txt\n\n");
  EXPECT_NE(file_part.find("    type: \"file\"\n    title: \"a.txt\"\n"), std::string::npos) << file_part;
}

// Converted and reused files share one key order, so a file converted again keeps its place and
// every other file its ctx id; knowledge documents follow the files. A section carries the
// generation time its document records (a later build that reuses the document writes the same
// section), else the time of the build.
TEST_F(CombiningStage, ConvertedAndReusedFilesShareOneKeyOrderAndTheirDocumentsTimes) {
  run_.settings.consent.include_metadata = true;
  const fs::path src = root_.path() / "src";
  const std::string document_time = "2026-01-02T03:04:05.000000006+00:00";
  // Builds a document as this program writes it: the `varnelith:` block at the top is what makes
  // its recorded time count.
  auto document = [&](const std::string& body) {
    return "---\nvarnelith:\n  generated:\n    tool: \"Varnelith\"\n    generated_at: \"" + document_time +
           "\"\n---\n\n" + body + "\n";
  };
  for (const char* name : {"a", "b", "c", "d"}) {
    test::write_file(src / (std::string(name) + ".txt"), name);
    run_.project.output_filenames[utils::local_path_key(src / (std::string(name) + ".txt"))] = name;
  }
  // b and d converted by this build (d's text with a front matter of its own), a and c reused.
  run_.detection.files_to_convert = {src / "b.txt", src / "d.txt"};
  run_.collections.converted_documents[utils::local_path_key(src / "b.txt")] = document("converted b");
  // This front matter lacks the `varnelith:` line, so it is treated as part of the text and its
  // 2020 date is not taken as the generation time.
  run_.collections.converted_documents[utils::local_path_key(src / "d.txt")] =
      "---\ngenerated:\n    generated_at: \"2020-01-01T00:00:00Z\"\n---\n\nconverted d\n";
  run_.collections.converted_documents["web://w1"] = "web body\n";
  run_.detection.unchanged_files = {src / "c.txt", src / "a.txt"};
  // Only the reused files need documents on disk; the texts of b and d come from the collections.
  test::write_file(run_.individual / "a.md", document("reused a"));
  test::write_file(run_.individual / "c.md", document("reused c"));

  context_pack::CombineNavEmitter emitter("");
  auto texts = combine(emitter);
  ASSERT_TRUE(texts.ok()) << texts.error().text;
  const auto nav = entries(emitter);
  ASSERT_EQ(nav.size(), 5u);
  const std::vector<std::string> bodies = {"reused a", "converted b", "reused c", "converted d"};
  std::size_t previous = 0;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    SCOPED_TRACE(bodies[i]);
    EXPECT_EQ(nav[i].ctx_id, context_pack::format_ctx_id(i + 1));
    // The last letter of each body names its file: "reused a" belongs to a.txt.
    const std::string file = bodies[i].substr(bodies[i].size() - 1) + ".txt";
    EXPECT_EQ(nav[i].file_id, store::file_id_for_path("p1", utils::local_path_key(src / file)));
    const std::size_t at = texts->files.find(bodies[i]);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, previous);
    previous = at;
  }
  // The web page comes after the four files, although only its converted text is given.
  EXPECT_EQ(nav[4].ctx_id, context_pack::format_ctx_id(5));
  EXPECT_EQ(nav[4].doc_type, "web");
  // Three documents record their time; the one whose front matter is not this program's takes the build's.
  auto count = [&](const std::string& part) {
    std::size_t n = 0;
    // Moves on by one character after each match until find runs out.
    for (std::size_t at = texts->files.find(part); at != std::string::npos; at = texts->files.find(part, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("    generated_at: \"" + document_time + "\"\n"), 3u) << texts->files;
  // Three recorded times for a, b and c, the build's time for d, and the line inside d's text. The
  // web page's section is in another text and is not counted.
  EXPECT_EQ(count("    generated_at: "), 5u);  // d's own line stays in its body
  EXPECT_EQ(count("    generated_at: \"2020"), 1u);
  // Together with the next check this places the old line between d's heading and its text, so it
  // was neither dropped nor moved.
  EXPECT_LT(texts->files.find("    generated_at: \"2020"), texts->files.find("converted d"));
  EXPECT_GT(texts->files.find("    generated_at: \"2020"), texts->files.find("# d.txt"));
}

}  // namespace
}  // namespace vl::commands::build
