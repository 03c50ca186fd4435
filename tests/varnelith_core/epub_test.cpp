// EPUB documents: package parsing, chapter paths, the protection test, and whole books written
// with libzip in the test.
#include "varnelith_core/epub/epub.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <random>

#include "support/fixed_clock.hpp"
#include "support/temp_files.hpp"
#include "support/epub_builder.hpp"
#include "support/zip_fixture.hpp"

namespace vl::core {
namespace {

using test::fixed_clock_options;
using test::epub::container_xml;
using test::epub::rootfile;
using test::epub::package_xml;
using test::epub::item;
using test::epub::itemref;
using test::epub::xhtml;
using test::epub::book_parts;

// Returns a pointer into doc.status, or null when the status holds another alternative. The
// pointer is good while doc lives and its status is unchanged, so callers keep the document in a
// local variable and check for null before they read message or kind.
const ConversionFailed* failed(const ConvertedDocument& doc) { return std::get_if<ConversionFailed>(&doc.status); }

// --- Whole books -----------------------------------------------------------------------------

TEST(EpubDocument, ConvertsMetadataAndChaptersInSpineOrder) {
  test::TempDir folder;
  // The book is opened by a relative path, so the region tags come from Library and Walks. An
  // absolute path would bring the temporary folder's own names into play, and the expected front
  // matter could not be a fixed string.
  test::WorkingDirectory cwd(folder.path());
  // The third creator is Ann again once its spaces are trimmed, so the expected author list is
  // "Ann, Bob". The spine names c2 before c1, against the manifest's order, which shows that the
  // spine decides the order of chapters. The "#start" fragment must be cut off before the entry is
  // looked up in the archive, and the style sheet is in the manifest but not in the spine, so it
  // yields no chapter.
  const std::string package = package_xml(
      "<dc:title>  The Long Walk </dc:title><dc:creator>Ann</dc:creator><dc:creator>Bob</dc:creator>"
      "<dc:creator> Ann </dc:creator><dc:language>en-GB</dc:language><dc:identifier id=\"uid\">urn:isbn:1</dc:identifier>"
      "<dc:date>2020-01-02</dc:date>",
      item("c1", "Text/one.xhtml") + item("c2", "Text/two.xhtml#start") + item("css", "style.css"),
      itemref("c2") + itemref("c1"));
  test::write_zip("Library/Walks/walk.epub",
                  book_parts(package, {{"OEBPS/Text/one.xhtml", xhtml("<h1>Intro</h1><p>First words.</p>")},
                                       {"OEBPS/Text/two.xhtml", xhtml("<h2>Before</h2><ul><li>a</li><li>b</li></ul>")},
                                       {"OEBPS/style.css", "p { margin: 0 }"}}));
  const ConvertedDocument doc = convert_epub_to_markdown("Library/Walks/walk.epub", fixed_clock_options());
  // The word count covers the body and splits at white space, so Markdown marks count as words: 4
  // for "# The Long Walk", 5 for the author line, 2 for "## Before", 4 for the two list items, 2
  // for "## Intro" and 2 for "First words." make 19. The package's date and identifier do not
  // reach the front matter, where both are null. The region tags name the nearest folder first.
  EXPECT_EQ(doc.markdown,
            "---\n"
            "title: The Long Walk\n"
            "source_file: walk.epub\n"
            "converted_on: '2025-03-07 14:05:09'\n"
            "document_type: epub\n"
            "tags:\n"
            "- epub\n"
            "- needs_review\n"
            "- region-walks\n"
            "- region-library\n"
            "- source-walk\n"
            "summary: walk (EPUB); ~19 words; 1 section; in epub\n"
            "authors:\n"
            "- Ann, Bob\n"
            "pubdate: null\n"
            "language: en-GB\n"
            "identifier: null\n"
            "generated_by_varnelith: true\n"
            "generator: Varnelith\n"
            "generated_on: '2025-03-07 14:05:09'\n"
            "---\n"
            "\n"
            "# The Long Walk\n\n**Author:** Ann, Bob **Language:** en-GB\n\n"
            "## Before\n\n- a\n- b\n\n"
            "## Intro\n\nFirst words.");
  ASSERT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
  EXPECT_EQ(std::get<ConversionSuccess>(doc.status).content, doc.markdown);
  EXPECT_FALSE(doc.issue_code);

  // The "llm_body" style leaves out the front matter, so the text starts at the title heading.
  // With a file id and an author id set, the document also carries one section for the whole text:
  // its id is the file id and the index, "f:0", and its hash is taken over exactly the Markdown
  // that is returned.
  ConversionOptions body_only = fixed_clock_options("llm_body");
  body_only.file_id = "f";
  body_only.author_id = "a";
  const ConvertedDocument body = convert_epub_to_markdown("Library/Walks/walk.epub", body_only);
  EXPECT_TRUE(body.markdown.starts_with("# The Long Walk\n\n**Author:**")) << body.markdown;
  ASSERT_EQ(body.sections.size(), 1u);
  EXPECT_EQ(body.sections[0].section_id, "f:0");
  EXPECT_EQ(body.sections[0].section_hash, sha256_hex(body.markdown));
}

TEST(EpubDocument, DefaultsForMissingMetadata) {
  test::TempDir folder;
  test::WorkingDirectory cwd(folder.path());
  // The byte 0xFF cannot occur in UTF-8, so this file name gives no usable text. With an empty
  // package as well, each field has to fall back on a fixed value: title "book", source file
  // "unknown.epub", and "epub" in the source tag and the summary.
  test::write_zip("bad\xFFname.epub", book_parts(package_xml("", item("c", "c.xhtml"), itemref("c")),
                                                 {{"OEBPS/c.xhtml", xhtml("<p>Just text here.</p>")}}));
  const ConvertedDocument doc = convert_epub_to_markdown("bad\xFFname.epub", fixed_clock_options());
  EXPECT_NE(doc.markdown.find("title: book\nsource_file: unknown.epub\n"), std::string::npos) << doc.markdown;
  EXPECT_NE(doc.markdown.find("- source-epub\nsummary: epub (EPUB); ~12 words; 1 section; in epub\nauthors:\n- Unknown\n"
                              "pubdate: null\nlanguage: unknown\nidentifier: null\n"),
            std::string::npos)
      << doc.markdown;
  // A chapter with neither heading nor title is named by its number. The body has 2 + 4 + 3 + 3 =
  // 12 words, which is the count expected in the summary above.
  EXPECT_TRUE(doc.markdown.ends_with("# book\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 1\n\nJust text here."));
}

TEST(EpubDocument, ChaptersAreNumberedByTheirSpinePosition) {
  test::TempDir folder;
  const auto path = folder.path() / "b.epub";
  // The spine has five entries: a, missing, c, d, a. The second has no manifest item and gives no
  // chapter, but it still uses up number 2, so gamma is Chapter 3. The last entry repeats the
  // first and is rendered again as Chapter 5, so the spine is not reduced to distinct ids.
  const std::string package =
      package_xml("<dc:title>T</dc:title>", item("a", "a.xhtml") + item("c", "c.xhtml") + item("d", "d.xhtml"),
                  itemref("a") + itemref("missing") + itemref("c") + itemref("d") + itemref("a"));
  test::write_zip(path, book_parts(package, {{"OEBPS/a.xhtml", xhtml("<p>alpha</p>")},
                                             {"OEBPS/c.xhtml", xhtml("<p>gamma</p>")},
                                             {"OEBPS/d.xhtml", xhtml("<p>delta</p>")}}));
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body")).markdown,
            "# T\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 1\n\nalpha\n\n## Chapter 3\n\ngamma\n\n"
            "## Chapter 4\n\ndelta\n\n## Chapter 5\n\nalpha");
}

// One chapter file and the Markdown expected for it. section leaves out the title and author
// lines, which are the same for all cases and are put in front in the loop.
struct ChapterCase {
  std::string name;
  std::string xhtml;
  std::string section;
};

TEST(EpubDocument, ChapterHeadingsAndBodies) {
  // The chapter heading is the first h1 with text, then an h2, then the page title, then "Chapter
  // N". A body heading that repeats it is dropped if it is an h1, whereas the h3 stays. Blank h1
  // elements are passed over, so "Part One" wins although a later h1 has text. Text pieces are
  // joined by a space even inside a word, which turns "Ch" and "apter" into "Ch apter". Blank
  // lines go between neighbouring list items, but stay around a paragraph.
  const ChapterCase cases[] = {
      {"repeated h1 dropped", xhtml("<h1>Intro</h1><p>Rest.</p>"), "## Intro\n\nRest."},
      {"h3 kept below the heading", xhtml("<h3>Intro</h3><p>Rest.</p>"), "## Intro\n\n### Intro\n\nRest."},
      {"empty h1 gives way to h2", xhtml("<h1> </h1><h2>Part One</h2><h1>Later</h1>"),
       "## Part One\n\n# Later"},
      {"title when no heading", xhtml("<p>Body text</p>", "Chapter  Title"), "## Chapter Title\n\nBody text"},
      {"heading split inside a word", xhtml("<h1><span>Ch</span>apter</h1><p>x y z</p>"), "## Ch apter\n\nx y z"},
      {"list items tightened, other blank lines kept",
       xhtml("<ul><li>one</li><li>two</li></ul><p>para</p><ul><li>three</li></ul>"),
       "## Chapter 1\n\n- one\n- two\n\npara\n\n- three"},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes to the same path, so the archive must replace the one of the case before.
    const auto path = folder.path() / "c.epub";
    test::write_zip(path, book_parts(package_xml("<dc:title>T</dc:title>", item("x", "x.xhtml"), itemref("x")),
                                     {{"OEBPS/x.xhtml", c.xhtml}}));
    const std::string markdown = convert_epub_to_markdown(path, fixed_clock_options("llm_body")).markdown;
    EXPECT_EQ(markdown, "# T\n\n**Author:** Unknown **Language:** unknown\n\n" + c.section);
  }
}

TEST(EpubDocument, PackageAtTheRootAndRelativeHrefs) {
  test::TempDir folder;
  const auto path = folder.path() / "r.epub";
  // With content.opf at the root, hrefs resolve from the top of the archive and "Text/./a.xhtml"
  // becomes "Text/a.xhtml". Percent escapes are not decoded: "Text/b%20c.xhtml" matches no entry
  // and Chapter 2 is left out, while the same name with a real space is found as Chapter 3.
  auto parts = book_parts(package_xml("<dc:title>R</dc:title>",
                                      item("a", "Text/./a.xhtml") + item("b", "Text/b%20c.xhtml") + item("d", "Text/b c.xhtml"),
                                      itemref("a") + itemref("b") + itemref("d")),
                          {{"Text/a.xhtml", xhtml("<p>found a</p>")}, {"Text/b c.xhtml", xhtml("<p>found d</p>")}},
                          "content.opf");
  test::write_zip(path, parts);
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body")).markdown,
            "# R\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 1\n\nfound a\n\n## Chapter 3\n\nfound d");
}

// --- Protected books and failures ------------------------------------------------------------

constexpr std::string_view font_only_encryption =
    R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
    R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/>)"
    R"(<enc:CipherData><enc:CipherReference URI="OEBPS/font.otf"/></enc:CipherData></enc:EncryptedData>)"
    R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://ns.adobe.com/pdf/enc#RC"/></enc:EncryptedData></encryption>)";

// The outer EncryptedData uses a cipher on a chapter, while the method inside its KeyInfo is one
// of the font algorithms. The book must still count as protected, so a font algorithm found deeper
// in the element may not excuse the outer one.
constexpr std::string_view content_encryption =
    R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" xmlns:enc="http://www.w3.org/2001/04/xmlenc#">)"
    R"(<enc:EncryptedData><enc:EncryptionMethod Algorithm="http://www.w3.org/2001/04/xmlenc#aes128-cbc"/>)"
    R"(<KeyInfo><enc:EncryptionMethod Algorithm="http://www.idpf.org/2008/embedding"/></KeyInfo>)"
    R"(<enc:CipherData><enc:CipherReference URI="OEBPS/c.xhtml"/></enc:CipherData></enc:EncryptedData></encryption>)";

// A complete book that converts without trouble. The tests below add, replace or remove one part
// or a few, so the outcome can be put down to that change. It returns a new vector each time,
// which the caller may alter freely.
std::vector<test::ZipPart> readable_book() {
  return book_parts(package_xml("<dc:title>Locked</dc:title>", item("c", "c.xhtml"), itemref("c")),
                    {{"OEBPS/c.xhtml", xhtml("<p>words</p>")}});
}

TEST(EpubDocument, ProtectedBooksAreRefused) {
  // Three different tests are covered. An entry whose name ends in "encrypted.xml", in any case
  // and also after a prefix such as "x-", is enough by itself, whatever it contains. So is
  // META-INF/rights.xml. META-INF/encryption.xml is read, and it blocks the book when it names a
  // method other than the font ones, names none, or does not parse: doubt counts as protection.
  const std::pair<std::string, std::vector<test::ZipPart>> protected_extras[] = {
      {"encrypted.xml listing fonts only", {{"META-INF/encrypted.xml", std::string(font_only_encryption)}}},
      {"an entry ending in Encrypted.XML", {{"OEBPS/Encrypted.XML", "x"}}},
      {"x-encrypted.xml", {{"x-encrypted.xml", "x"}}},
      {"rights information", {{"META-INF/rights.xml", "<rights/>"}}},
      {"content encrypted", {{"META-INF/encryption.xml", std::string(content_encryption)}}},
      {"encryption manifest that does not parse", {{"META-INF/encryption.xml", "<encryption><EncryptedData>"}}},
      {"encrypted data without a method", {{"META-INF/encryption.xml", "<encryption><EncryptedData/></encryption>"}}},
  };
  test::TempDir folder;
  test::WorkingDirectory cwd(folder.path());
  for (const auto& [name, extra] : protected_extras) {
    SCOPED_TRACE(name);
    auto parts = readable_book();
    // The extra part is added to a book that is otherwise readable, so a refusal shows that the
    // protection test takes precedence over chapters that could be extracted.
    parts.insert(parts.end(), extra.begin(), extra.end());
    test::write_zip("locked.epub", parts);
    const ConvertedDocument doc = convert_epub_to_markdown("locked.epub", fixed_clock_options());
    EXPECT_EQ(doc.issue_code, "drm_protected");
    // A fatal check, because the next lines dereference the pointer. It ends the whole test, so
    // the cases after a failing one do not run.
    ASSERT_NE(failed(doc), nullptr);
    EXPECT_EQ(failed(doc)->message, "This EPUB appears to be DRM-protected and cannot be converted.");
    EXPECT_EQ(failed(doc)->kind, ConversionErrorKind::unsupported_file_type);
    // A refused book still yields a full document: front matter, a heading from the file stem and
    // the message as its body. The package's title "Locked" is not used, hence the lower-case
    // "locked". The summary says 0 words although the message itself has some, so the count stands
    // for extracted text.
    EXPECT_EQ(doc.markdown,
              "---\ntitle: locked\nsource_file: locked.epub\nconverted_on: '2025-03-07 14:05:09'\ndocument_type: epub\n"
              "tags:\n- epub\n- needs_review\n- source-locked\nsummary: locked (EPUB); ~0 words; 1 section; in epub\n"
              "authors:\n- Unknown\npubdate: null\nlanguage: unknown\nidentifier: null\ngenerated_by_varnelith: true\n"
              "generator: Varnelith\ngenerated_on: '2025-03-07 14:05:09'\n---\n\n"
              "# locked\n\nThis EPUB appears to be DRM-protected and cannot be converted.");
  }
}

TEST(EpubDocument, FontObfuscationAloneIsNotProtection) {
  test::TempDir folder;
  const auto path = folder.path() / "fonts.epub";
  auto parts = readable_book();
  // This is the same XML that blocks a book under the name META-INF/encrypted.xml. Under
  // encryption.xml its content decides, and both of its methods are font algorithms, so the
  // chapters are converted as usual.
  parts.push_back({"META-INF/encryption.xml", std::string(font_only_encryption)});
  test::write_zip(path, parts);
  const ConvertedDocument doc = convert_epub_to_markdown(path, fixed_clock_options("llm_body"));
  EXPECT_TRUE(std::holds_alternative<ConversionSuccess>(doc.status));
  EXPECT_EQ(doc.markdown, "# Locked\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 1\n\nwords");
}

// A whole book and the failure it must produce. code and text are views, which is fine for the
// string literals used here, but a temporary string would leave them dangling.
struct FailureCase {
  std::string name;
  std::vector<test::ZipPart> parts;
  std::string_view code;
  std::string_view text;
};

// Replaces the part of that name, or just removes it when content is empty, so an empty entry
// cannot be made this way. The old part goes first because the archive would otherwise hold two
// entries of one name. A replaced part moves to the end of the list. The vector is taken by value,
// so the caller's own list stays as it was and calls can be nested.
std::vector<test::ZipPart> with(std::vector<test::ZipPart> parts, const std::string& name, std::string content) {
  std::erase_if(parts, [&](const test::ZipPart& p) { return p.name == name; });
  if (!content.empty()) parts.push_back({name, std::move(content)});
  return parts;
}

TEST(EpubDocument, StructuralFailuresNameWhatIsMissing) {
  const std::string titled = "<dc:title>Has Title</dc:title>";
  // The cases follow the order of reading: container, rootfile, package, spine, chapters. The
  // stage that fails picks the message. A container that is not UTF-8 counts as missing, while one
  // that is UTF-8 but badly formed counts as having no rootfile. An empty manifest gives the same
  // message as an empty spine. Chapters fail as a group: in "every chapter empty" c has a script
  // and a blank paragraph, and n has no entry in the archive.
  const FailureCase cases[] = {
      {"no container", with(readable_book(), "META-INF/container.xml", ""), "unsupported_epub_structure",
       "This EPUB is missing required container metadata."},
      {"container not UTF-8", with(readable_book(), "META-INF/container.xml", "\xFF\xFE<\0c\0"),
       "unsupported_epub_structure", "This EPUB is missing required container metadata."},
      {"no rootfile", with(readable_book(), "META-INF/container.xml", container_xml("<rootfile media-type=\"x\"/>")),
       "unsupported_epub_structure", "This EPUB has an unsupported package structure (missing OPF rootfile)."},
      {"container not well-formed", with(readable_book(), "META-INF/container.xml", "<container><rootfiles></container>"),
       "unsupported_epub_structure", "This EPUB has an unsupported package structure (missing OPF rootfile)."},
      {"package missing", with(readable_book(), "OEBPS/content.opf", ""), "unsupported_epub_structure",
       "This EPUB has an unsupported package structure (missing content.opf)."},
      {"package not well-formed", with(readable_book(), "OEBPS/content.opf", "<package><manifest></package>"),
       "unsupported_epub_structure", "This EPUB has an unsupported manifest/spine structure."},
      {"empty spine", with(readable_book(), "OEBPS/content.opf", package_xml(titled, item("c", "c.xhtml"), "")),
       "unsupported_epub_structure", "This EPUB has no readable chapters in its spine."},
      {"empty manifest", with(readable_book(), "OEBPS/content.opf", package_xml(titled, "", itemref("c"))),
       "unsupported_epub_structure", "This EPUB has no readable chapters in its spine."},
      {"every chapter empty",
       with(with(readable_book(), "OEBPS/c.xhtml", xhtml("<script>x()</script><p> </p>")), "OEBPS/content.opf",
            package_xml(titled, item("c", "c.xhtml") + item("n", "n.xhtml"), itemref("c") + itemref("n"))),
       "unsupported_epub_structure", "No extractable chapter content was found in this EPUB."},
      {"chapter not UTF-8", with(readable_book(), "OEBPS/c.xhtml", "<p>caf\xE9</p>"), "unsupported_epub_structure",
       "No extractable chapter content was found in this EPUB."},
  };
  test::TempDir folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = folder.path() / "shelf" / "novel.epub";
    test::write_zip(path, c.parts);
    const ConvertedDocument doc = convert_epub_to_markdown(path, fixed_clock_options("llm_body"));
    EXPECT_EQ(doc.issue_code, c.code);
    ASSERT_NE(failed(doc), nullptr);
    EXPECT_EQ(failed(doc)->message, c.text);
    EXPECT_EQ(failed(doc)->kind, ConversionErrorKind::unsupported_file_type);
    // The failure document is titled by the file stem, whatever the package says.
    EXPECT_EQ(doc.markdown, "# novel\n\n" + std::string(c.text));
  }
}

TEST(EpubDocument, UnopenableAndNonZipFilesAreCorrupt) {
  test::TempDir folder;
  const auto not_zip = folder.write("plain.epub", "this is no archive");
  // Both files get the code "corrupt_epub", but the message tells a file that cannot be opened
  // from one that opens and is no archive. The failure comes back as a document in each case,
  // titled by the file stem, not as an error without one.
  const std::pair<std::filesystem::path, std::string_view> cases[] = {
      {folder.path() / "missing.epub", "This EPUB file could not be opened and may be corrupted."},
      {not_zip, "This EPUB file could not be parsed and may be corrupted."},
  };
  for (const auto& [path, text] : cases) {
    SCOPED_TRACE(path.string());
    const ConvertedDocument doc = convert_epub_to_markdown(path, fixed_clock_options("llm_body"));
    EXPECT_EQ(doc.issue_code, "corrupt_epub");
    ASSERT_NE(failed(doc), nullptr);
    EXPECT_EQ(failed(doc)->message, text);
    EXPECT_EQ(failed(doc)->kind, ConversionErrorKind::corrupt_document);
    EXPECT_EQ(doc.markdown, "# " + path.stem().string() + "\n\n" + std::string(text));
  }
}

// --- Limits ----------------------------------------------------------------------------------

TEST(EpubDocument, SpineAndMarkdownAreCapped) {
  test::TempDir folder;
  const auto path = folder.path() / "long.epub";
  std::string manifest;
  std::string spine;
  std::vector<std::pair<std::string, std::string>> files;
  // Each chapter text is 6 bytes, "text 1" to "text 4", so all rendered sections have the same
  // length and the byte limits below can be worked out by hand.
  for (int i = 1; i <= 4; ++i) {
    manifest += item(fmt::format("c{}", i), fmt::format("c{}.xhtml", i));
    spine += itemref(fmt::format("c{}", i));
    files.emplace_back(fmt::format("OEBPS/c{}.xhtml", i), xhtml(fmt::format("<p>text {}</p>", i)));
  }
  test::write_zip(path, book_parts(package_xml("<dc:title>L</dc:title>", manifest, spine), files));
  constexpr std::string_view head = "# L\n\n**Author:** Unknown **Language:** unknown\n\n";

  EpubLimits limits;
  // The cap counts spine entries from the front. The other two chapters are dropped silently, and
  // the result is still a normal document.
  limits.max_spine_entries = 2;
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body"), limits).markdown,
            std::string(head) + "## Chapter 1\n\ntext 1\n\n## Chapter 2\n\ntext 2");

  // Each section is 20 bytes; with its separator the third makes 64.
  limits = {};
  // The sum is 20 + 22 + 22 = 64, since the first section has no separator before it. A total
  // equal to the limit is allowed. The title and author lines in head are not counted, or fewer
  // than three sections would fit.
  limits.max_markdown_bytes = 64;
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body"), limits).markdown,
            std::string(head) + "## Chapter 1\n\ntext 1\n\n## Chapter 2\n\ntext 2\n\n## Chapter 3\n\ntext 3");
  // One byte less and the third section no longer fits. It is left out whole, not cut off in the
  // middle, so the output ends at a section boundary.
  limits.max_markdown_bytes = 63;
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body"), limits).markdown,
            std::string(head) + "## Chapter 1\n\ntext 1\n\n## Chapter 2\n\ntext 2");
}

TEST(EpubDocument, ChapterThatInflatesPastTheCapIsSkipped) {
  test::TempDir folder;
  const auto path = folder.path() / "big.epub";
  // The run of equal characters compresses to very little, so the entry is small in the archive
  // and passes the cap just by its inflated size.
  const std::string big = xhtml("<p>" + std::string(2000, 'x') + "</p>");
  test::write_zip(path, book_parts(package_xml("<dc:title>B</dc:title>", item("a", "a.xhtml") + item("b", "b.xhtml"),
                                               itemref("a") + itemref("b")),
                                   {{"OEBPS/a.xhtml", big}, {"OEBPS/b.xhtml", xhtml("<p>small</p>")}}));
  EpubLimits limits;
  // The limit is inclusive: an entry of exactly this many bytes is still read.
  limits.zip.max_entry_bytes = big.size();
  EXPECT_NE(convert_epub_to_markdown(path, fixed_clock_options("llm_body"), limits).markdown.find("## Chapter 1\n\nxxx"),
            std::string::npos);
  // One byte less skips the first chapter without failing the book. The second keeps its spine
  // number, so the output starts at Chapter 2.
  limits.zip.max_entry_bytes = big.size() - 1;
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body"), limits).markdown,
            "# B\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 2\n\nsmall");
}

// --- Parts -----------------------------------------------------------------------------------

TEST(EpubPackage, ReadsMetadataManifestAndSpine) {
  // Element and attribute names match without regard to prefix or case, so TITLE, opf:item and
  // HREF all count. The doctype is accepted. The odd entries are each there for one rule, checked
  // field by field below.
  const auto package = parse_epub_package(
      R"(<?xml version="1.0"?><!DOCTYPE package><opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="x">)"
      R"(<opf:metadata><dc:Title> </dc:Title><TITLE>First <i>second</i> third</TITLE><dc:title>Later</dc:title>)"
      R"(<dc:creator>Ann <b>and</b> Bob</dc:creator><dc:creator>Ann</dc:creator><dc:creator>&nbsp;</dc:creator>)"
      R"(<dc:language><![CDATA[xx]]></dc:language><dc:language>fr &amp; en</dc:language></opf:metadata>)"
      R"(<opf:manifest><opf:item id="a" href="a.xhtml"/><item ID="b" HREF=" b.xhtml "></item><item id="a" href="a2.xhtml"/>)"
      R"(<item id="c"/><item id="d" href="d.xhtml" media-type="&bogus;"/><item id=" " href="e.xhtml"/></opf:manifest>)"
      R"(<spine><itemref idref="a"/><itemref linear="no" idref="b"/><itemref idref=" "/><itemref idref="a"/></spine></opf:package>)");
  ASSERT_TRUE(package.ok()) << package.error().text;
  // The blank first title is passed over. Of the next one, the text before its child element is
  // taken, so "second" and "third" are lost, and the later title is not looked at once one is
  // found.
  EXPECT_EQ(package->title, "First");
    // Each text piece of a creator counts by itself.
  EXPECT_EQ(package->creators, (std::vector<std::string>{"Ann", "and", "Bob"}));
  // The CDATA text "xx" does not count as a language, so the second element supplies it, with its
  // entity resolved.
  EXPECT_EQ(package->language, "fr & en");
  // For a repeated id the last href wins, so "a" is "a2.xhtml", and " b.xhtml " is trimmed. Items
  // are dropped when they have no href (c), a blank id, or an unknown entity in an attribute, even
  // one that is not needed here (d).
  EXPECT_EQ(package->manifest, (std::map<std::string, std::string>{{"a", "a2.xhtml"}, {"b", "b.xhtml"}}));
  // The spine keeps repeats and its order, and linear="no" does not exclude an entry. The blank
  // idref is dropped.
  EXPECT_EQ(package->spine, (std::vector<std::string>{"a", "b", "a"}));
}

TEST(EpubPackage, SyntaxErrorsFail) {
  // These are a wrong end tag, an end tag with nothing open and an attribute value without its
  // closing quote. Each must fail the whole package, not return what was read so far.
  for (const std::string_view xml : {"<package><a></b></package>", "</package>", "<package attr=\"x></package>"}) {
    EXPECT_FALSE(parse_epub_package(xml).ok()) << xml;
  }
  // The end of input ends the reading.
  EXPECT_TRUE(parse_epub_package("<package><spine><itemref idref=\"a\"/>").ok());
}

TEST(EpubPackage, DamagedPackagesFailOrParse) {
  const std::string xml = package_xml("<dc:title>T</dc:title><dc:creator>A</dc:creator>",
                                      item("a", "a.xhtml") + item("b", "b.xhtml"), itemref("a") + itemref("b"));
  // A fixed seed repeats the same damage from run to run, so a failure can be reproduced.
  std::mt19937 random(11);
  for (int i = 0; i < 3000; ++i) {
    std::string damaged = xml;
    // Each round damages a fresh copy at one place, so the string is not empty here and at is a
    // valid position. The edit either erases up to 29 characters or inserts a copy of up to 29
    // from elsewhere in the text.
    const std::size_t at = random() % damaged.size();
    if (random() % 2) {
      damaged.erase(at, random() % 30);
    } else {
      damaged.insert(at, damaged.substr(random() % damaged.size(), random() % 30));
    }
    const auto package = parse_epub_package(damaged);
    // Either outcome is fine, as the main point is that the parser returns. The undamaged spine
    // has two entries and one short insertion adds little, so more than four would mean that
    // entries were made up.
    if (package.ok()) {
      EXPECT_LE(package->spine.size(), 4u);
    }
  }
}

TEST(EpubPaths, ResolveAgainstThePackageFolder) {
  // Each case is package path, href and archive entry. With package folder OEBPS,
  // "../Text/ch1.xhtml#p3" goes up to the root and loses its fragment: "Text/ch1.xhtml". Going up
  // past the root stays at the root, and empty segments vanish, so "a//b" becomes "a/b". "%20" and
  // the backslash are ordinary characters.
  const std::tuple<std::string_view, std::string_view, std::string_view> cases[] = {
      {"OEBPS/content.opf", "../Text/ch1.xhtml#p3", "Text/ch1.xhtml"},
      {"content.opf", "text/./c.xhtml", "text/c.xhtml"},
      {"content.opf", "Text/c1.xhtml", "Text/c1.xhtml"},
      {"OEBPS/content.opf", "../images/../Text/c1.xhtml", "Text/c1.xhtml"},
      {"OEBPS/content.opf", "../../../x.xhtml", "x.xhtml"},
      {"a//b/content.opf", "c%20d.xhtml", "a/b/c%20d.xhtml"},
      {"/content.opf", "c.xhtml", "c.xhtml"},
      {"OEBPS/content.opf", "sub\\c.xhtml", "OEBPS/sub\\c.xhtml"},
  };
  for (const auto& [package, href, entry] : cases) {
    EXPECT_EQ(resolve_epub_href(package, href), entry) << package << " " << href;
  }
  EXPECT_EQ(opf_base_dir("OEBPS/content.opf"), "OEBPS");
  EXPECT_EQ(opf_base_dir("/content.opf"), "");
  EXPECT_EQ(opf_base_dir("content.opf"), "");
  // The local name is what follows the last colon, so two prefixes are cut off as well as one.
  EXPECT_EQ(xml_local_name_lowercase("opf:RootFile"), "rootfile");
  EXPECT_EQ(xml_local_name_lowercase("a:b:Title"), "title");
}

TEST(EpubContainer, FirstUsableRootfileWins) {
  test::TempDir folder;
  const auto path = folder.path() / "k.epub";
  auto parts = readable_book();
  // The first two rootfiles are unusable, one with a blank path and one with an unknown entity.
  // The third is accepted despite its prefixes and capitals, and its path is trimmed. "other.opf"
  // is not in the book, so the conversion would fail if the last one won.
  parts = with(parts, "META-INF/container.xml",
               container_xml(R"(<rootfile full-path="  "/><rootfile full-path="&bad;"/>)"
                             R"(<opf:ROOTFILE xmlns:opf="x" opf:FULL-PATH=" OEBPS/content.opf "/><rootfile full-path="other.opf"/>)"));
  test::write_zip(path, parts);
  EXPECT_EQ(convert_epub_to_markdown(path, fixed_clock_options("llm_body")).markdown,
            "# Locked\n\n**Author:** Unknown **Language:** unknown\n\n## Chapter 1\n\nwords");
}

}  // namespace
}  // namespace vl::core
