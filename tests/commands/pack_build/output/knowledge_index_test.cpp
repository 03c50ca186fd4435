/*
 * Checks the index text, the rule that decides whether an item's individual document is there, the
 * type label of a key, and the writing of the file. Tests fill the lists and maps of IndexFixture,
 * mostly through by_stem and by_status, and text() then gathers them into a fresh input and
 * renders it. An item is listed and counted only if its document is found, so those helpers both
 * record where a document should be and, unless told otherwise, create it on disk.
 */
#include "commands/pack_build/output/knowledge_index.hpp"

#include <gtest/gtest.h>

#include "commands/pack_fixture.hpp"
#include "utils/local_source_path.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using vl::test::Scratch;

// A fixed time lets whole texts be compared. The test that writes the file cannot pass one in and
// checks only the end of that line.
constexpr std::string_view generated_on = "2024-05-06T07:08:09.120+00:00";
// Closes with an empty line, so an index without any items ends exactly here.
constexpr std::string_view head_of_index =
    "This document is the authoritative index of the project's knowledge.\n"
    "It enumerates the contents of `knowledge.md`, `files.md`, and `emails.md`.\n\n"
    "When asked what is included in this archive, consult this index first.\n"
    "For detailed content, refer to the corresponding catalog.\n\n";

model::OutputFileInfo part(std::string name) { return model::OutputFileInfo{std::move(name), 10, {}, {}}; }

// The run state that the index reads, with the individual folder on disk.
struct IndexFixture {
  // Has to stay above the folder below: members are initialised in the order they are declared,
  // and that initialiser calls this one.
  Scratch scratch;
  fs::path individual = scratch.dir("individual");
  model::CombinedOutputsInfo outputs;
  std::vector<std::string> knowledge_keys;
  std::vector<std::string> file_keys;
  std::vector<fs::path> unchanged_files;
  BuildCollections collections;
  std::map<std::string, std::string> output_filenames;
  std::vector<fs::path> display_roots;

  // One files part by default, because without a part to index the text comes out empty.
  IndexFixture() { outputs.files.push_back(part("files.md")); }

  // An item whose individual document is found by its stem; `present` false leaves the file out.
  void by_stem(const std::string& key, const std::string& stem, bool present = true) {
    // The stem is recorded without its extension, while the file on disk gets ".md". With
    // `present` false the record stays and only the file is missing.
    output_filenames[key] = stem;
    if (present) scratch.file("individual/" + stem + ".md");
  }
  // An item whose individual document is found by its recorded output path.
  void by_status(const std::string& key, const std::string& stem, bool present = true) {
    model::ManifestFileStatus status;
    status.source_uri = key;
    // Unlike a stem, this is the full path with its extension, and it is recorded whether or not
    // the file is created.
    status.output_path = (individual / (stem + ".md")).string();
    collections.document_statuses[key] = status;
    if (present) scratch.file("individual/" + stem + ".md");
  }

  KnowledgeIndexInput input() const {
    // Filled by position, so the order must follow the fields of the struct. The set of documents
    // already read is not passed here; a test that needs it sets it on the returned value.
    return KnowledgeIndexInput{outputs,     knowledge_keys,   file_keys,  unchanged_files,
                               collections, output_filenames, individual, display_roots};
  }
  std::string text() const { return knowledge_index_text(input(), generated_on); }
};

// Writes the names as they come, in the given order and without escaping, so a caller passes them
// already sorted.
std::string yaml_head(const std::vector<std::string>& names, int books, int webs, int files, int emails) {
  std::string out = "---\nvarnelith:\n  role: index\n  scope: project\n  indexes:\n";
  for (const std::string& n : names) out += "  - \"" + n + "\"\n";
  out += "  traversal_priority: high\n  counts:\n";
  out += "    books: " + std::to_string(books) + "\n    web_sources: " + std::to_string(webs) +
         "\n    files: " + std::to_string(files) + "\n    emails: " + std::to_string(emails) + "\n";
  out += "  generated_on: \"" + std::string(generated_on) + "\"\n---\n\n";
  return out;
}

TEST(KnowledgeIndex, WholeFileWithEverySection) {
  IndexFixture f;
  // Part names are sorted as plain text, not by number: files_part10.md comes before
  // files_part2.md because "1" is less than "2".
  f.outputs.files = {part("files_part2.md"), part("files_part10.md")};
  f.outputs.email = {part("emails.md")};
  f.outputs.knowledge = {part("knowledge.md")};
  f.outputs.cloud = {part("cloud.md")};  // never indexed
  auto& c = f.collections;

  // Books: the name split at its last " — " (a title may hold one) and trimmed; without it the
  // spaces stay and there is no author.
  f.knowledge_keys = {"calibre://lib/1", "web://b", "epub://b2", "calibre://lib/3", "web://a"};
  // Without "Book: " the name still holds two dashes. The cut at the last one gives " Dune —
  // Messiah " and " Frank Herbert ", and trimming both leaves the title and the author.
  c.display_names["calibre://lib/1"] = "Book:  Dune \u2014 Messiah  \u2014  Frank Herbert ";
  // Only one of the two spaces goes with the prefix. The one that stays puts this title ahead of
  // "Dune", since a space sorts before letters.
  c.display_names["epub://b2"] = "Book:  Spaced  ";
  c.display_names["calibre://lib/3"] = "Book: Deleted";
  f.by_stem("calibre://lib/1", "dune");
  f.by_stem("epub://b2", "spaced");
  // Without a document on disk the book is neither listed nor counted, so three book keys give a
  // count of 2.
  f.by_stem("calibre://lib/3", "deleted", false);
  // Web sources: the "Web: " prefix dropped; no recorded URL shows the key.
  c.display_names["web://a"] = "Web: Alpha \"quoted\"";
  c.web_source_urls["web://a"] = "https://a.example/";
  f.by_stem("web://a", "alpha");
  f.by_stem("web://b", "b");

  // Files: converted ones first among equal titles, then the unchanged ones read back.
  f.display_roots = {f.scratch.dir("docs")};
  // Two of these three reach the index, as gone.txt has a recorded path but no file there. The
  // "Google Drive: " in front of a title is kept, unlike the book and web prefixes.
  f.file_keys = {"/x/report.pdf", "cloud://google/acc/id1", "/x/gone.txt"};
  c.display_names["/x/report.pdf"] = "Same";
  c.display_names["cloud://google/acc/id1"] = "Google Drive: Plan";
  f.by_status("/x/report.pdf", "report");
  f.by_stem("cloud://google/acc/id1", "plan");
  f.by_status("/x/gone.txt", "gone", false);
  const fs::path notes = f.scratch.file("docs/notes.txt");
  const fs::path raw = f.scratch.file("docs/raw.csv");
  // Listed as unchanged but given no record of a document, so it must not show up. The count of 4
  // is the plan, the report, the notes and the raw table.
  const fs::path dropped = f.scratch.file("docs/dropped.txt");
  f.unchanged_files = {notes, raw, dropped};
  // The maps are looked up by this key, not by the path as given, and the same key is printed as
  // the item's path.
  const std::string notes_key = utils::local_path_key(notes);
  const std::string raw_key = utils::local_path_key(raw);
  c.display_names[notes_key] = "Same";
  f.by_stem(notes_key, "notes");
  f.by_stem(raw_key, "raw");  // no display name: the shortened path

  // E-mails: the processing order first (attachments by their recorded names), then the rest.
  const std::string thread = "email-thread://google/acc/t1";
  const std::string attachment = "email-attachment://google/acc/m1/att123456789012345";
  const std::string loose = "email-attachment://microsoft/acc/m2/ABCDEFGHIJKLMNOP";
  // The last thread has no converted text and is therefore not listed. The order given here does
  // not survive into the output either, where the mails stand sorted by title.
  c.email_order = {thread, attachment, "email-thread://microsoft/acc/conv9"};
  for (const std::string& key : {thread, attachment, loose, std::string("gmail://acc/m7"), std::string("/x/report.pdf")}) {
    // The report is converted too, but its key is no mail address, so the mail section skips it
    // and counts 4.
    c.converted_documents[key] = "text";
  }
  c.doc_infos[attachment] = DocInfo{"Invoice \"May\".pdf", "pdf", {}};
  // This attachment is missing from the processing order, so its recorded name is ignored and a
  // label is made from the key, with the 16 letter id cut to 12 and an ellipsis.
  c.doc_infos[loose] = DocInfo{"Not consulted", "pdf", {}};

  const std::string want =
      yaml_head({"emails.md", "files_part10.md", "files_part2.md", "knowledge.md"}, 2, 2, 4, 4) +
      std::string(head_of_index) +
      "## Books\n\n"
      "- ** Spaced  **\n  - Source URI: epub://b2\n"
      "- **Dune \u2014 Messiah**\n  - Author: Frank Herbert\n  - Source URI: calibre://lib/1\n"
      "\n"
      "## Web Sources\n\n"
      "- **Alpha \\\"quoted\\\"**\n  - URL: https://a.example/\n"
      "- **web://b**\n  - URL: web://b\n"
      "\n"
      "## Files\n\n"
      "- **Google Drive: Plan**\n  - Type: File\n  - Path: cloud://google/acc/id1\n"
      "- **Same**\n  - Type: PDF\n  - Path: /x/report.pdf\n"
      "- **Same**\n  - Type: TXT\n  - Path: " + notes_key + "\n"
      "- **raw.csv**\n  - Type: CSV\n  - Path: " + raw_key + "\n"
      "\n"
      "## Emails\n\n"
      "- **Email Message**\n  - Participants: (see emails.md)\n"
      "- **Email Thread: t1**\n  - Participants: (see emails.md)\n"
      "- **Invoice \\\"May\\\".pdf**\n  - Participants: (see emails.md)\n"
      "- **Outlook Attachment: ABCDEFGHIJKL\u2026**\n  - Participants: (see emails.md)\n"
      "\n";
  EXPECT_EQ(f.text(), want);
}

TEST(KnowledgeIndex, EmptySectionsAreLeftOutAndCountZero) {
  IndexFixture f;
  // Only the files part: every count is 0 and the file ends with the instruction paragraph.
  EXPECT_EQ(f.text(), yaml_head({"files.md"}, 0, 0, 0, 0) + std::string(head_of_index));

  // A web source without books: no "## Books" heading.
  f.knowledge_keys = {"web://only"};
  f.by_stem("web://only", "only");
  const std::string text = f.text();
  EXPECT_NE(text.find("    books: 0\n    web_sources: 1\n"), std::string::npos);
  EXPECT_EQ(text.find("## Books"), std::string::npos);
  EXPECT_TRUE(text.ends_with("## Web Sources\n\n- **web://only**\n  - URL: web://only\n\n"));
}

TEST(KnowledgeIndex, NothingToIndexGivesNoText) {
  IndexFixture f;
  f.outputs.files.clear();
  // A cloud part alone does not count as something to index.
  f.outputs.cloud = {part("cloud.md")};
  EXPECT_EQ(f.text(), "");
}

TEST(KnowledgeIndex, ALineBreakInATitleStaysOnItsBoldLine) {
  IndexFixture f;
  f.knowledge_keys = {"web://w"};
  f.by_stem("web://w", "w");
  // Each line break character turns into one space. The closing pair therefore leaves two spaces,
  // which are not trimmed.
  f.collections.display_names["web://w"] = "Web: Two\nlines\r\n";
  EXPECT_TRUE(f.text().ends_with("## Web Sources\n\n- **Two lines  **\n  - URL: web://w\n\n")) << f.text();
}

TEST(KnowledgeIndex, NamesAreQuotedForYaml) {
  IndexFixture f;
  // The name is a"b\c.md. In the file the quote and the backslash each gain a backslash in front.
  f.outputs.files = {part("a\"b\\c.md")};
  EXPECT_NE(f.text().find("  indexes:\n  - \"a\\\"b\\\\c.md\"\n  traversal_priority: high\n"), std::string::npos);
}

TEST(HasIndividualDocument, TheRecordedPathDecidesBeforeTheStem) {
  IndexFixture f;
  f.by_status("a", "a-doc");
  f.by_status("b", "b-doc", false);
  f.by_stem("b", "b-stem");  // present, but the recorded path is the one asked
  f.by_stem("c", "c-doc");
  f.by_stem("d", "d-doc", false);
  const KnowledgeIndexInput input = f.input();
  EXPECT_TRUE(has_individual_document(input, "a"));
  EXPECT_FALSE(has_individual_document(input, "b"));
  EXPECT_TRUE(has_individual_document(input, "c"));
  EXPECT_FALSE(has_individual_document(input, "d"));
  // A key with neither a recorded path nor a stem has no place to look and counts as absent.
  EXPECT_FALSE(has_individual_document(input, "unknown"));
}

// A document that combining has just read back counts as there; any other is looked for.
TEST(HasIndividualDocument, ADocumentReadBackIsNotLookedForAgain) {
  IndexFixture f;
  // Neither this document nor the next exists on disk, so only the set below can make them count
  // as there.
  f.by_status("a", "a-doc", false);
  f.by_stem("b", "b-doc", false);
  f.by_stem("c", "c-doc");
  // Holds full paths, spelled as they result from the recorded path and from folder, stem and
  // ".md". The third document is left out of the set and must still be found on disk.
  const std::unordered_set<std::string> read = {(f.individual / "a-doc.md").native(), (f.individual / "b-doc.md").native()};
  KnowledgeIndexInput input = f.input();
  // Only the address is stored, so the set has to outlive the input.
  input.documents_read = &read;
  EXPECT_TRUE(has_individual_document(input, "a"));
  EXPECT_TRUE(has_individual_document(input, "b"));
  EXPECT_TRUE(has_individual_document(input, "c"));
  EXPECT_FALSE(has_individual_document(input, "unknown"));
}

TEST(IndexTypeLabel, Table) {
  struct Case { const char* key; const char* want; };
  // The label is the upper-cased text after the last dot of the last name, unless the key counts
  // as Drive. A folder called Drive does not make it so, a leading dot or a dot in a folder name
  // gives no extension, and a closing slash does not hide ".com". Only ASCII letters are raised,
  // so the accented one stays small, and an extension that is not valid UTF-8 gives "File".
  for (const Case c : {Case{"https://x.example/a.pdf", "Drive"}, Case{"https://", "Drive"},
                       Case{"cloud://google/acc/drive-item.pdf", "Drive"}, Case{"/home/u/Drive/a.pdf", "PDF"},
                       Case{"/home/u/a.tar.gz", "GZ"}, Case{"/home/u/notes.Md", "MD"}, Case{"/home/u/.profile", "File"},
                       Case{"/home/u/v1.2/README", "File"}, Case{"cloud://google/acc/id1", "File"},
                       Case{"web://example.com/", "COM"}, Case{"/home/u/caf\xC3\xA9.t\xC3\xA9", "T\xC3\xA9"},
                       Case{"/home/u/bad.\xFF", "File"}}) {
    EXPECT_EQ(index_type_label(c.key), c.want) << c.key;
  }
}

TEST(WriteKnowledgeIndex, WritesTheFileAndFailsWhenItCannot) {
  IndexFixture f;
  const fs::path combined = f.scratch.dir("combined");
  ASSERT_TRUE(write_knowledge_index(f.input(), combined).ok());
  const std::string written = vl::test::read_file(combined / "knowledge-index.md");
  EXPECT_TRUE(written.starts_with("---\nvarnelith:\n  role: index\n"));
  // The time is taken during the write, so only its zone and the end of the header block can be
  // compared.
  EXPECT_NE(written.find("+00:00\"\n---\n\n"), std::string::npos);
  EXPECT_TRUE(written.ends_with(head_of_index));

  // With its folder gone the write has to fail with the system's reason, and it must not create
  // the folder again.
  fs::remove_all(combined);
  EXPECT_EQ(write_knowledge_index(f.input(), combined).error().text,
            "Failed to write knowledge-index.md: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(combined));
}

}  // namespace
}  // namespace vl::commands::build
