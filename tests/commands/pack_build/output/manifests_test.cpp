/*
 * Covers the consent manifest, the statuses of files reused from an earlier build, the ids of
 * included files and the contribution manifest. The consent manifest can be built as a JSON tree
 * or written straight to text: the tree is compared with a literal first, and the direct text is
 * then held against the indented tree. Both file writers are also run on a missing folder, where
 * they must return an error.
 */
#include "commands/pack_build/output/manifests.hpp"

#include <gtest/gtest.h>

#include "json/writer.hpp"
#include "commands/pack_fixture.hpp"
#include "utils/local_source_path.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::read_file;
using vl::test::Scratch;

TEST(ConsentManifest, EntriesPerKindWithTheirPolicyFirstUriWins) {
  Scratch scratch;
  const fs::path a = scratch.file("a.txt");
  model::ConsentSettings consent;
  consent.owner_name = "Ann";
  model::ConsentPolicy mail_policy;
  // Only mail gets a policy of its own; the other kinds must fall back to the default one.
  mail_policy.training_allowed = true;
  mail_policy.training_scope = "all";
  consent.overrides.email = mail_policy;
  SelectionRoute route;
  // The thread is entered twice, as is the local file below, and each may appear only once in the
  // documents.
  route.email_threads = {{"email-thread://gmail/acc/t1", "acc", "t1"}, {"email-thread://gmail/acc/t1", "acc", "t1"}};
  route.cloud_uris = {"cloud://google/acc/f"};
  route.web_uris = {"web://x"};
  route.calibre_uris = {"calibre://1"};
  route.epub_uris = {"epub://2"};
  // Single messages add no document, so this address is absent from the expected text.
  route.gmail_messages = {"gmail://old"};

  const json::Value manifest = build_consent_manifest(consent, "p1", {a, a}, route);
  const std::string text = json::write_compact(manifest);
  // Object keys come out in alphabetical order. That puts "source_type" between the derivative and
  // the training fields, which is why the shared policy text is split into two pieces here.
  const std::string defaults = R"("attribution_required":true,"commercial_use_allowed":false,"derivative_use_allowed":false,)"
                               R"("derivative_use_conditions":"no redistribution or model training without consent",)";
  const std::string plain = R"("training_allowed":false,"training_scope":"none")";
  // Documents follow the kinds in order: local files, mail threads, cloud, web, calibre, epub.
  // Cloud items carry the type "file" and both book sources the type "book". A local uri holds the
  // resolved path.
  EXPECT_EQ(text,
            "{\"default_consent\":{" + defaults + plain + "},\"documents\":[" +
                "{" + defaults + R"("source_type":"file",)" + plain + R"(,"uri":"file://)" + fs::canonical(a).string() + "\"}," +
                "{" + defaults + R"("source_type":"email","training_allowed":true,"training_scope":"all","uri":"email-thread://gmail/acc/t1"},)" +
                "{" + defaults + R"("source_type":"file",)" + plain + R"(,"uri":"cloud://google/acc/f"},)" +
                "{" + defaults + R"("source_type":"web",)" + plain + R"(,"uri":"web://x"},)" +
                "{" + defaults + R"("source_type":"book",)" + plain + R"(,"uri":"calibre://1"},)" +
                "{" + defaults + R"("source_type":"book",)" + plain + R"(,"uri":"epub://2"}],)" +
                R"("owner":"Ann","project_id":"p1","varnelith_version":"1.0"})");

  ASSERT_TRUE(write_consent_manifest(scratch.path(), manifest).ok());
  const std::string written = read_file(scratch / "consent-manifest.json");
  EXPECT_EQ(written, json::write_indented(manifest));
  // The write fails, with the reason, where the folder is gone.
  EXPECT_EQ(write_consent_manifest(scratch / "gone", manifest).error().text,
            "Failed to write consent-manifest.json: No such file or directory (os error 2)");
  // The first 24 characters show two-space indents and a space after the colon. The text ends
  // without a line break.
  EXPECT_EQ(written.substr(0, 24), "{\n  \"default_consent\": {");
  EXPECT_NE(written.back(), '\n');
}

// The text written straight from the selection is the tree's text, written indented: for
// overrides of every kind, a uri met twice in one kind or across kinds (the first stays, with its
// kind), a file missing from disk, texts that need escaping, and nothing selected at all.
TEST(ConsentManifest, TextIsTheTreesTextIndented) {
  Scratch scratch;
  const fs::path a = scratch.file("a.txt");
  // A quote, a backslash, a control character and a two-byte letter in one name, so that both ways
  // of writing must agree on escaping.
  const fs::path quoted = scratch.file("q\"uo\\te\x01\xc3\xa9.txt");
  const std::string a_uri = "file://" + fs::canonical(a).string();
  model::ConsentPolicy open_policy;
  open_policy.training_allowed = true;
  open_policy.training_scope = "all \"of\" it";
  open_policy.commercial_use_allowed = true;
  model::ConsentSettings every_kind;
  every_kind.owner_name = "Ann \"A\"\n";
  every_kind.version = "2.0";
  // The empty second slot leaves mail on the default policy, while files, books and web get the
  // open one.
  every_kind.overrides = {open_policy, std::nullopt, open_policy, open_policy};
  model::ConsentSettings mail_only;
  mail_only.overrides.email = open_policy;

  SelectionRoute route;
  route.email_threads = {{"email-thread://gmail/acc/t1", "acc", "t1"}, {"email-thread://gmail/acc/t1", "acc", "t1"}};
  route.cloud_uris = {a_uri, "cloud://google/acc/f"};  // the first is the local file's uri
  // The first address already belongs to a mail thread and keeps that kind. As mail and web have
  // different policies in the first case, a wrong winner would change the policy as well as the
  // type. The second holds a tab and returns below as a book, where it must stay web.
  route.web_uris = {"email-thread://gmail/acc/t1", "web://x\ty"};
  route.calibre_uris = {"calibre://1", "web://x\ty"};
  route.epub_uris = {"epub://2", "calibre://1"};

  struct Case {
    const char* name;
    const model::ConsentSettings* consent;
    std::vector<fs::path> converted;
    // A file may stand in both lists, as a.txt does in the first and third case, and is still
    // listed once.
    std::vector<fs::path> reused;
    const SelectionRoute* route;
  };
  const SelectionRoute nothing;
  const model::ConsentSettings defaults;
  const Case cases[] = {
      {"files, books and web overridden", &every_kind, {a, quoted}, {a, "/no/such/file.txt"}, &route},
      {"mail overridden", &mail_only, {}, {quoted, a}, &route},
      {"local files only", &defaults, {a}, {a}, &nothing},
      {"nothing selected", &defaults, {}, {}, &nothing},
  };
  for (const Case& c : cases) {
    std::vector<fs::path> local_files = c.converted;
    // The tree builder takes one list, the text writer two groups. They agree only if the joined
    // list keeps the converted files ahead of the reused ones, since that order is the order of
    // the output.
    local_files.insert(local_files.end(), c.reused.begin(), c.reused.end());
    EXPECT_EQ(consent_manifest_text(*c.consent, "p\"1", {c.converted, c.reused}, *c.route),
              json::write_indented(build_consent_manifest(*c.consent, "p\"1", local_files, *c.route)))
        << c.name;
  }
}

TEST(ConsentManifest, AMissingFileIsListedAsGiven) {
  const json::Value manifest = build_consent_manifest({}, "p", {"/no/such/file.txt"}, {});
  EXPECT_NE(json::write_compact(manifest).find("\"uri\":\"file:///no/such/file.txt\""), std::string::npos);
}

}  // namespace
}  // namespace vl::commands::build

namespace vl::commands::build {
namespace {

TEST(ReusedFileStatuses, OnlyFilesWhoseDocumentSurvivesAndNoStatusYet) {
  vl::test::Scratch scratch;
  const fs::path individual = scratch.dir("individual");
  // Three cases: one source whose document exists, one whose document is gone, and one whose
  // document exists but which already has a status.
  const fs::path kept = scratch.file("src/kept.txt");
  const fs::path gone = scratch.file("src/gone.txt");
  const fs::path known = scratch.file("src/known.txt");
  scratch.file("individual/kept.md", "doc");
  scratch.file("individual/known.md", "doc");
  const std::map<std::string, std::string> names = {{utils::local_path_key(kept), "kept"},
                                                    {utils::local_path_key(gone), "gone"},
                                                    {utils::local_path_key(known), "known"}};
  std::map<std::string, model::ManifestFileStatus> statuses;
  model::ManifestFileStatus earlier;
  // Differs from the success that a reused file receives, so overwriting the earlier entry would
  // be noticed.
  earlier.status = model::ConversionStatus::partial;
  statuses[utils::local_path_key(known)] = earlier;

  add_reused_file_statuses(std::vector{kept, gone, known}, names, individual, statuses);
  ASSERT_EQ(statuses.size(), 2u);
  const model::ManifestFileStatus& added = statuses.at(utils::local_path_key(kept));
  EXPECT_EQ(added.source_uri, "file://" + utils::local_path_key(kept));
  EXPECT_EQ(added.output_path, (individual / "kept.md").string());
  EXPECT_EQ(added.status, model::ConversionStatus::success);
  EXPECT_EQ(statuses.at(utils::local_path_key(known)), earlier);

  // A name among those the build found is taken as there; one not among them is asked after.
  const std::unordered_map<std::string, utils::FileStamp> found = {{"gone.md", {}}};
  std::map<std::string, model::ManifestFileStatus> again;
  add_reused_file_statuses(std::vector{kept, gone}, names, individual, again, {}, {}, &found);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again.at(utils::local_path_key(gone)).output_path, (individual / "gone.md").string());
  EXPECT_EQ(again.at(utils::local_path_key(kept)).output_path, (individual / "kept.md").string());

  // The kept file is in both lists and yields one id, so the result is 2 and not 3.
  const auto ids = included_file_ids("p", {kept, gone}, {kept});
  EXPECT_EQ(ids.size(), 2u);
}

TEST(ContributionManifestFile, WrittenIndentedBesideCombined) {
  vl::test::Scratch scratch;
  model::ContributionManifestInput input;
  input.default_author_id = "a1";
  input.file_ids = {"f1"};
  ASSERT_TRUE(write_contribution_manifest(scratch.path(), input).ok());
  EXPECT_EQ(write_contribution_manifest(scratch / "gone", input).error().text,
            "Failed to write contribution-manifest.json: No such file or directory (os error 2)");
  const std::string text = vl::test::read_file(scratch / "contribution-manifest.json");
  // The writer adds nothing of its own, not even a final line break, to the text the model gives
  // for the same input.
  EXPECT_EQ(text, model::contribution_manifest_text(input));
  // A search backwards from position 0 can match only at the start, so this tests the beginning of
  // the text.
  EXPECT_EQ(text.rfind("{\n  \"anonymization\": {", 0), 0u);
}

}  // namespace
}  // namespace vl::commands::build
