// The attachment rules as tables: names, extensions, temporary file names, decisions and their
// reasons, records, message numbers and the clean-up of stale files.
#include "commands/pack_build/remote/email_attachment_rules.hpp"

#include <gtest/gtest.h>

#include "commands/pack_build/selection/selection_route.hpp"
#include "json/writer.hpp"
#include "support/temp_files.hpp"
#include "varnelith_core/converted_document.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vl::commands::build;

// Builds a plain file attachment of message m1 that is not inline and has no source address. A
// test that needs another kind changes the fields afterwards. Leaving the size out means unknown,
// which the rules treat differently from a small number.
EmailAttachmentMeta file(std::string name, std::string type, std::optional<std::int64_t> size = std::nullopt) {
  return {"m1", "a1", std::move(name), std::move(type), size, false, std::nullopt, OutlookAttachmentKind::file};
}

TEST(AttachmentNames, SanitisedNamesAndExtensions) {
  struct Case {
    std::string name;
    std::string content_type;
    std::string file_name;
    std::string extension;
  };
  // An extension in the name wins over the content type. It is lowercased, loses marks such as the
  // underscores of P_D_F, and is cut to 16 characters, so a to t ends at p. A leading or trailing
  // dot gives none, and then the type decides. The type is matched whatever its case but must
  // match whole: a charset parameter or a leading space leaves the extension empty.
  const Case cases[] = {
      {"C:\\Users\\me\\Report.PDF", "application/octet-stream", "Report.PDF", "pdf"},
      {"   ", "text/plain", "attachment", "txt"},
      {"a/", "", "attachment", ""},
      {"tab\there.txt", "", "tab_here.txt", "txt"},
      {"c1\u0085x\x7f.csv", "", "c1_x_.csv", "csv"},
      {" \u00a0caf\u00e9.docx\u3000", "", "caf\u00e9.docx", "docx"},
      {"archive.tar.gz", "", "archive.tar.gz", "gz"},
      {".profile", "text/plain", ".profile", "txt"},
      {"report.", "Application/PDF", "report.", "pdf"},
      {"scan.P_D_F", "", "scan.P_D_F", "pdf"},
      {"notes", "text/plain; charset=utf-8", "notes", ""},
      {"..", "text/csv", "..", "csv"},
      {"x.abcdefghijklmnopqrst", "", "x.abcdefghijklmnopqrst", "abcdefghijklmnop"},
      {"sheet", "APPLICATION/VND.OPENXMLFORMATS-OFFICEDOCUMENT.SPREADSHEETML.SHEET", "sheet", "xlsx"},
      {"sheet", " text/csv", "sheet", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both functions get the raw name, so each must cope on its own with folders, blanks and
    // control characters. A name with nothing left after the last slash becomes "attachment".
    EXPECT_EQ(sanitize_attachment_file_name(c.name), c.file_name);
    EXPECT_EQ(attachment_extension_for(c.name, c.content_type), c.extension);
  }
}

TEST(AttachmentNames, TemporaryFileNamesCarryAHashOfTheWholeIds) {
  const fs::path folder = "/pack/tmp";
  // The ids are joined with a NUL between them, so moving a character from one id to the next
  // changes the hash. Eight hex digits of it go into the name.
  const auto hash = [](std::string_view joined) { return vl::core::sha256_hex(joined).substr(0, 8); };
  // The readable parts keep letters and digits only: AAMk-1= becomes AAMk1 and AT/2 becomes AT2.
  // The hash is taken over the ids as given, so ids that differ only in their marks still differ
  // in the file name.
  EXPECT_EQ(attachment_file_name(folder, "microsoft", "AAMk-1=", "AT/2", "pdf"),
            folder / ("email_att_microsoft_AAMk1_AT2_" + hash(std::string("microsoft") + '\0' + "AAMk-1=" + '\0' + "AT/2") + ".pdf"));
  const std::string id40(40, 'a');
  // Each part has its own bound: the 18 letters of the provider are cut to 12, each id to 32
  // characters, and the extension to 16 after lowercasing.
  const fs::path long_ids = attachment_file_name(folder, "googlegooglegoogle", id40, id40 + "b", "ABCDEFGHIJKLMNOPQRST");
  const std::string cut = "email_att_googlegoogle_" + std::string(32, 'a') + "_" + std::string(32, 'a') + "_";
  EXPECT_EQ(long_ids.filename().string().substr(0, cut.size()), cut);
  EXPECT_TRUE(long_ids.string().ends_with(".abcdefghijklmnop"));
  // Ids that agree in their first 32 letters and digits still get two files.
  EXPECT_NE(long_ids, attachment_file_name(folder, "googlegooglegoogle", id40, id40 + "c", "ABCDEFGHIJKLMNOPQRST"));
  // An id made of marks alone leaves its readable part empty, hence the two underscores before the
  // hash. An empty extension becomes .bin. The size check below holds the hash to eight digits
  // without repeating its value.
  const std::string only_marks = attachment_file_name(folder, "google", "m", "=+=", "").filename().string();
  EXPECT_TRUE(only_marks.starts_with("email_att_google_m__")) << only_marks;
  EXPECT_TRUE(only_marks.ends_with(".bin"));
  EXPECT_EQ(only_marks.size(), std::string("email_att_google_m__12345678.bin").size());
}

TEST(AttachmentDecisions, TheFirstRuleThatHoldsDecides) {
  // Two rules could claim this attachment, since it is an embedded item and inline as well. The
  // expected reason shows that the kind is looked at before the inline flag.
  auto item = file("mail.eml", "message/rfc822");
  item.kind = OutlookAttachmentKind::item;
  item.is_inline = true;
  auto reference = file("shared.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
  reference.kind = OutlookAttachmentKind::reference;
  reference.source_url = "https://files.example/shared.docx";
  // At 50,000 bytes this is no small image, and png is no supported type either. The expected
  // reason therefore shows that the inline rule comes before the type rule.
  auto inline_image = file("logo.png", "image/png", 50'000);
  inline_image.is_inline = true;
  struct Case {
    std::string label;
    EmailAttachmentMeta meta;
    bool markdown;
    AttachmentDecision decision;
  };
  // The upper limit is inclusive: 26,214,400 bytes is 25 times 1024 times 1024 and converts, one
  // byte more is skipped. The lower bound concerns images alone: 16,383 bytes counts as small,
  // while 16,384 or an unknown size falls through to the type rule. A text file of 10 bytes
  // converts.
  const Case cases[] = {
      {"item, also inline", item, false, AttachmentMetadataOnly{"embedded item (not a file)"}},
      {"reference", reference, false, AttachmentMetadataOnly{"cloud reference (no downloadable bytes)"}},
      {"inline", inline_image, false, AttachmentSkip{"inline attachment"}},
      {"pdf at the limit", file("a.pdf", "application/pdf", 26'214'400), false, AttachmentConvert{}},
      {"pdf over the limit", file("a.pdf", "application/pdf", 26'214'401), false, AttachmentSkip{"exceeds 25 MB size limit"}},
      {"small image", file("p.png", "IMAGE/PNG", 16'383), false,
       AttachmentSkip{"small image (likely signature or tracking pixel)"}},
      {"image of 16384", file("p.png", "IMAGE/PNG", 16'384), false, AttachmentSkip{"unsupported type (.png)"}},
      {"image of no size", file("p.png", "image/png"), false, AttachmentSkip{"unsupported type (.png)"}},
      {"small non-image", file("t.txt", "text/plain", 10), false, AttachmentConvert{}},
      {"exe", file("setup.exe", "application/octet-stream", 90'000), false, AttachmentSkip{"unsupported type (.exe)"}},
      {"md, Markdown converted", file("n.md", "text/markdown"), true, AttachmentConvert{}},
      {"md, not converted", file("n.md", "text/markdown"), false, AttachmentSkip{"unsupported type (.md)"}},
      {"no extension", file("notes", "text/plain; charset=utf-8"), false, AttachmentSkip{"unknown file type"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string extension = attachment_extension_for(c.meta.name, c.meta.content_type);
    // Support is asked for the temporary file name the attachment would get, as for a local file.
    // The empty extension has to be ruled out first, because attachment_file_name would turn it
    // into .bin.
    const bool convertible =
        !extension.empty() &&
        is_supported_local_file(attachment_file_name("/pack/tmp", "microsoft", "m1", "a1", extension), c.markdown);
    EXPECT_EQ(classify_attachment(c.meta, extension, convertible), c.decision);
  }
}

TEST(AttachmentRecords, KeysByStatus) {
  auto item = file("mail", "message/rfc822");
  item.kind = OutlookAttachmentKind::item;
  auto reference = file("shared.docx", "application/x");
  reference.kind = OutlookAttachmentKind::reference;
  reference.source_url = "https://files.example/s";
  const std::string uri = "email-attachment://microsoft/acc/m1/a1";
  struct Case {
    std::string label;
    vl::json::Value record;
    std::string text;
  };
  // Keys come out in alphabetical order. An unknown size stays as null, whereas the other optional
  // keys are left out when they have no value. The item_attachment key appears for an embedded
  // item alone, and the placeholder is the attachment's address wrapped in the ctx marker. A
  // repeat counts as converted and points to the message that had it first.
  const Case cases[] = {
      {"metadata only", make_attachment_record(item, "metadata_only", std::nullopt, "embedded item (not a file)", false),
       R"j({"failed":false,"filename":"mail","item_attachment":true,"mime_type":"message/rfc822","size":null,)j"
       R"j("skip_reason":"embedded item (not a file)","status":"metadata_only"})j"},
      {"reference", make_attachment_record(reference, "metadata_only", std::nullopt, "cloud reference (no downloadable bytes)", false),
       R"j({"failed":false,"filename":"shared.docx","mime_type":"application/x","reference_url":"https://files.example/s",)j"
       R"j("size":null,"skip_reason":"cloud reference (no downloadable bytes)","status":"metadata_only"})j"},
      {"skipped", make_attachment_record(file("a\\b.PDF", "Application/PDF", 5), "skipped", std::nullopt, "inline attachment", false),
       R"j({"failed":false,"filename":"b.PDF","mime_type":"Application/PDF","size":5,"skip_reason":"inline attachment","status":"skipped"})j"},
      {"failed", make_attachment_record(file("a.pdf", "application/pdf", 5), "failed", uri, std::nullopt, true),
       R"j({"attachment_uri":")j" + uri + R"j(","ctx_placeholder":"{{ctx:)j" + uri +
           R"j(}}","failed":true,"filename":"a.pdf","mime_type":"application/pdf","size":5,"status":"failed"})j"},
      {"repeat", mark_duplicate_attachment(file("a.pdf", "application/pdf", 5), uri, 2),
       R"j({"attachment_uri":")j" + uri + R"j(","ctx_placeholder":"{{ctx:)j" + uri +
           R"j(}}","duplicate_of_message":2,"failed":false,"filename":"a.pdf","mime_type":"application/pdf","size":5,"status":"converted"})j"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Comparing the whole text catches a key too many as well as one that is absent.
    EXPECT_EQ(vl::json::write_compact(c.record), c.text);
  }
}

TEST(AttachmentRecords, GmailEntriesWithoutAnIdAreDropped) {
  EXPECT_FALSE(gmail_attachment_meta("m", {std::nullopt, "a.pdf", "application/pdf", 3}).has_value());
  // The extra parentheses keep the macro from splitting the braced value at its commas.
  EXPECT_EQ(gmail_attachment_meta("m", {"g1", "a.pdf", "application/pdf", 3}),
            (EmailAttachmentMeta{"m", "g1", "a.pdf", "application/pdf", 3, false, std::nullopt, OutlookAttachmentKind::file}));
}

TEST(MessageNumbers, AscendingDatesWithTiesInThreadOrder) {
  // A message without a date sorts before date 0, so b is 1 and e is 2. The tie at 200 keeps
  // thread order, c before d, and a comes last as 5.
  const auto numbers = number_thread_messages({{300, "a"}, {std::nullopt, "b"}, {200, "c"}, {200, "d"}, {0, "e"}});
  EXPECT_EQ(numbers, (std::map<std::string, std::uint32_t>{{"a", 5}, {"b", 1}, {"c", 3}, {"d", 4}, {"e", 2}}));
  // An id that occurs twice takes up two numbers and keeps the later one: x is 1 and then 3, y
  // stays 2.
  EXPECT_EQ(number_thread_messages({{1, "x"}, {2, "y"}, {3, "x"}}), (std::map<std::string, std::uint32_t>{{"x", 3}, {"y", 2}}));
  EXPECT_TRUE(number_thread_messages({}).empty());
}

TEST(StaleAttachmentFiles, OnlyThePrefixedFilesGo) {
  const vl::test::TempDir temp;
  const fs::path& folder = temp.path();
  // This folder carries the prefix but is no file, so it has to stay. The name email_att.pdf below
  // stays too, because it lacks the underscore that ends the prefix.
  fs::create_directories(folder / "email_att_folder");
  for (const char* name : {"email_att_x.pdf", "email_att.pdf", "notes.txt"}) temp.write(name, "x");
  remove_stale_attachment_files(folder);
  EXPECT_FALSE(fs::exists(folder / "email_att_x.pdf"));
  EXPECT_TRUE(fs::exists(folder / "email_att.pdf"));
  EXPECT_TRUE(fs::exists(folder / "notes.txt"));
  EXPECT_TRUE(fs::exists(folder / "email_att_folder"));
  remove_stale_attachment_files(folder / "missing");  // no error
}

}  // namespace
