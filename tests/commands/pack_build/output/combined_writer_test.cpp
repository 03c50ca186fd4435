/*
 * Checks how the text of a category becomes one or more files in the combined folder, and what is
 * recorded about them. Text is planned into parts and the parts are then written, either in one
 * call or in two, with a record for each part and an error worded for the category. Results are
 * read back from disk and compared with the records. The remaining tests cover the single-file
 * writer underneath, with its handling of links and full disks, the texts used for empty or failed
 * conversions, and the navigation file.
 */
#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/pack_file_writer.hpp"

#include <gtest/gtest.h>

#include "utils/local_source_path.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::read_file;
using vl::test::Scratch;

class CombinedWriter : public testing::Test {
 protected:
  // Built anew on each call, so a test can change consent_ first and have the next write follow
  // it.
  CombinedPartsInput input() { return {consent_, "p1", {}, scratch_.path()}; }
  Scratch scratch_;
  model::ConsentSettings consent_;
};

TEST_F(CombinedWriter, OnePartKeepsThePlainNameAndRecordsItsBytes) {
  std::vector<model::OutputFileInfo> out;
  ASSERT_TRUE(write_category_parts(input(), CombinedCategory::files, "caf\xC3\xA9 text\n", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].filename, "files.md");
  EXPECT_FALSE(out[0].part_number);
  EXPECT_FALSE(out[0].total_parts);
  const std::string text = read_file(scratch_ / "files.md");
  // Despite its name, character_count is the size in bytes: "café" is four characters but adds
  // five, since the é takes two bytes in UTF-8.
  EXPECT_EQ(out[0].character_count, text.size());
  EXPECT_EQ(text.rfind(corpus_role_block, 0), 0u);
  EXPECT_NE(text.find("Combined Output: files"), std::string::npos);
  EXPECT_NE(text.find("varnelith://project/p1/combined/files"), std::string::npos);
  EXPECT_EQ(text.find("(Part "), std::string::npos);
  EXPECT_NE(text.find("caf\xC3\xA9 text"), std::string::npos);
}

TEST_F(CombinedWriter, LargeTextIsSplitIntoNumberedParts) {
  // Lines of 64 bytes are added until the text passes 2,500,000 bytes, which takes 39,063 lines or
  // 2,500,032 bytes.
  std::string body;
  while (body.size() < 2'500'000) body += "A line of text that fills the category well past its part size.\n";
  std::vector<model::OutputFileInfo> out;
  ASSERT_TRUE(write_category_parts(input(), CombinedCategory::files, body, out));
  ASSERT_GE(out.size(), 3u);
  const std::size_t total = out.size();
  // Part numbers start at 1 and the records at 0, so part k is described by out[k - 1].
  for (std::size_t k = 1; k <= total; ++k) {
    const model::OutputFileInfo& info = out[k - 1];
    EXPECT_EQ(info.filename, "files_part" + std::to_string(k) + ".md");
    EXPECT_EQ(info.part_number, k);
    EXPECT_EQ(info.total_parts, total);
    const std::string text = read_file(scratch_ / info.filename);
    EXPECT_EQ(info.character_count, text.size());
    EXPECT_EQ(info.character_count, fs::file_size(scratch_ / info.filename));
    EXPECT_NE(text.find("# Files (Part " + std::to_string(k) + " of " + std::to_string(total) + ")\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("Combined Output: files (part " + std::to_string(k) + " of " + std::to_string(total) + ")"),
              std::string::npos);
    // The bound is checked on the whole file as read back, with 4096 bytes allowed over the hard
    // limit, so the headers around the body count as well.
    EXPECT_LE(text.size(), pack_part_hard_limit_bytes + 4096);
  }
  // A split category must not also leave a file under the plain name, or its text would be in the
  // pack twice.
  EXPECT_FALSE(fs::exists(scratch_ / "files.md"));
}

TEST_F(CombinedWriter, MetadataAndNoticeFollowTheConsentSettings) {
  consent_.include_metadata = false;
  consent_.include_notice = true;
  // A notice of blanks counts as none even though notices are switched on: the file ends with the
  // body and no separator is added.
  consent_.notice_template = "   ";
  std::vector<model::OutputFileInfo> out;
  ASSERT_TRUE(write_category_parts(input(), CombinedCategory::emails, "mail", out));
  std::string text = read_file(scratch_ / "emails.md");
  EXPECT_EQ(text.substr(corpus_role_block.size(), 2), "# ");  // the generated header right after the corpus block
  EXPECT_TRUE(text.ends_with("mail"));

  consent_.notice_template = "  Notice  ";
  out.clear();
  ASSERT_TRUE(write_category_parts(input(), CombinedCategory::emails, "mail", out));
  // The notice is written with its padding, after a blank line. Reading back trims the notice
  // before comparing, so the padding does not keep it from being found again.
  EXPECT_TRUE(read_file(scratch_ / "emails.md").ends_with("mail\n\n  Notice  "));
}

// With what the last pack holds known beforehand, the parts go out several at once: each is as it
// would be one by one, the held ones are named as kept, and of two that cannot be written the first
// in order is the one told, with the records stopping before it.
TEST_F(CombinedWriter, PartsWrittenAtOnceAreEachAsWrittenAloneAndTheFirstFailureIsTold) {
  std::string body;
  while (body.size() < 6'500'000) body += "A line of text that fills the category well past its part size.\n";
  // Planning is separate from writing, so the same plan can go to several folders and the results
  // can be compared file by file.
  const CategoryParts planned = plan_category_parts(input(), CombinedCategory::files, body);
  // At least six parts are needed because the failures below are placed at indexes 3 and 5.
  const std::size_t total = planned.infos.size();
  ASSERT_GE(total, 6u);
  Scratch alone;
  std::vector<model::OutputFileInfo> alone_out;
  ASSERT_TRUE(write_planned_parts({consent_, "p1", {}, alone.path()}, planned, alone_out));

  std::vector<bool> held(total, false);
  // The second part is declared as already held. The writer goes by this flag and does not look
  // for the file, so in this empty folder the part is recorded and named as kept but is not there
  // afterwards.
  held[1] = true;
  std::vector<std::string> kept;
  std::vector<model::OutputFileInfo> out;
  ASSERT_TRUE(write_planned_parts(input(), planned, out, &kept, &held));
  EXPECT_EQ(out, alone_out);
  EXPECT_EQ(kept, std::vector<std::string>{planned.infos[1].filename});
  for (std::size_t k = 0; k < total; ++k) {
    if (held[k]) {
      EXPECT_FALSE(fs::exists(scratch_ / planned.infos[k].filename));
      continue;
    }
    EXPECT_EQ(read_file(scratch_ / planned.infos[k].filename), read_file(alone / planned.infos[k].filename)) << k;
  }

  Scratch blocked;
  // A folder under the name of a part makes writing that file fail. With two of them blocked,
  // whichever fails first in time, the error told must be that of index 3, the first in order.
  fs::create_directories(blocked / planned.infos[3].filename);
  fs::create_directories(blocked / planned.infos[5].filename);
  kept.clear();
  out.clear();
  testing::internal::CaptureStderr();
  const Result<void> failed = write_planned_parts({consent_, "p1", {}, blocked.path()}, planned, out, &kept, &held);
  const std::string logged = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("Failed to write combined file: ")) << failed.error().text;
  EXPECT_NE(logged.find(planned.infos[3].filename), std::string::npos) << logged;
  EXPECT_EQ(logged.find(planned.infos[5].filename), std::string::npos) << logged;
  // The records stop before the failed part, leaving indexes 0 to 2. The held part at index 1 is
  // among them, so it is also still named as kept.
  EXPECT_EQ(out, std::vector<model::OutputFileInfo>(alone_out.begin(), alone_out.begin() + 3));
  EXPECT_EQ(kept, std::vector<std::string>{planned.infos[1].filename});
}

TEST_F(CombinedWriter, AFailedWriteEndsWithTheCategoryError) {
  CombinedPartsInput in = input();
  // The combined folder is not created by the writer, so a missing one gives the system error for
  // a file that is not there, put after the words for the category. Two failed calls leave out
  // empty.
  in.combined = scratch_ / "missing";
  std::vector<model::OutputFileInfo> out;
  auto files = write_category_parts(in, CombinedCategory::files, "x", out);
  ASSERT_FALSE(files);
  EXPECT_EQ(files.error().text, "Failed to write combined file: No such file or directory (os error 2)");
  auto knowledge = write_category_parts(in, CombinedCategory::knowledge, "x", out);
  ASSERT_FALSE(knowledge);
  EXPECT_TRUE(knowledge.error().text.starts_with("Failed to write combined knowledge file: "));
  EXPECT_TRUE(out.empty());
}

TEST_F(CombinedWriter, APackFileReplacesWhatWasThereButNeverWritesThroughALink) {
  const fs::path plain = scratch_ / "plain.md";
  // The longer text goes first, so any tail left over from it would show after "short".
  ASSERT_TRUE(write_pack_file(plain, "a longer first text"));
  ASSERT_TRUE(write_pack_file(plain, "short"));
  EXPECT_EQ(read_file(plain), "short");
  const fs::path outside = scratch_ / "outside.txt";
  ASSERT_TRUE(write_pack_file(outside, "keep"));
  const fs::path link = scratch_ / "files.md";
  // The link has the name of a real pack file, as if it had been waiting in the folder before a
  // build. Neither its target nor the link itself may change.
  fs::create_symlink(outside, link);
  auto refused = write_pack_file(link, "overwrite");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            utils::quoted_path(utils::path_text(link)) + " is a link; a pack file is never written through a link");
  EXPECT_EQ(read_file(outside), "keep");
  EXPECT_TRUE(fs::is_symlink(link));
}

TEST(CategoryTexts, EmailsNoteAndKnowledgeReport) {
  EXPECT_EQ(emails_category_text("body"), "body");
  EXPECT_TRUE(emails_category_text("").starts_with("# Email Conversion\n\n"));

  const std::map<std::string, std::string> failures = {
      {"web://b", "timeout"}, {"calibre://a", "missing"}, {"email-attachment://x", "no"}, {"/local/file", "no"}};
  EXPECT_EQ(knowledge_category_text("", failures),
            "# Knowledge Conversion\n\nNo knowledge content could be extracted from the selected sources.\n\n"
            "## Conversion failures\n\n### calibre://a\n\nmissing\n\n### web://b\n\ntimeout\n\n");
  EXPECT_EQ(knowledge_category_text("text", failures),
            "text\n\n---\n\n## Conversion failures\n\n### calibre://a\n\nmissing\n\n### web://b\n\ntimeout\n\n");
  EXPECT_EQ(knowledge_category_text("text", {}), "text");
  // With neither text nor failures there is nothing specific to tell, so the text ends with
  // general reasons instead of a failure section.
  EXPECT_TRUE(knowledge_category_text("", {}).ends_with("This may be due to:\n- paywalls\n- network errors\n"
                                                        "- missing permissions\n\nPlease check the logs for details.\n"));
}

TEST(PackNavigation, WrittenFromTheEmitter) {
  Scratch scratch;
  context_pack::CombineNavEmitter emitter("tree");
  // Each document is opened and then finished with its body before the emitter is moved into the
  // writer, after which the emitter must not be used again.
  ASSERT_TRUE(emitter.begin_doc("f1", "a.txt", "document", "/x/a.txt"));
  ASSERT_TRUE(emitter.finish_doc("body"));
  ASSERT_TRUE(write_pack_navigation(std::move(emitter), scratch.path()));
  auto read = context_pack::read_navigation_json(read_file(scratch / std::string(navigation_file)));
  ASSERT_TRUE(read) << read.error().text;
}

// A full disk is told with the folder where the room ran out (the device that is always full).
TEST(PackFileWriter, AFullDiskNamesTheFolderItCouldNotWriteIn) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Result<void> written = write_pack_file("/dev/full", "text");
  ASSERT_FALSE(written.ok());
  EXPECT_NE(written.error().text.find("No space left on device"), std::string::npos) << written.error().text;
  // The folder named is the parent of the path that was written, here /dev for /dev/full.
  EXPECT_NE(written.error().text.find("no room left in \"/dev\""), std::string::npos) << written.error().text;
}

}  // namespace
}  // namespace vl::commands::build
