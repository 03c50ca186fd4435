// EPUB books: package facts by substring search (EPUB 2 and 3), the Adobe Digital Editions folder
// and its listing with cover files, and the alternate files of books.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/knowledge/ade_library.hpp"
#include "commands/knowledge/epub_package.hpp"
#include "commands/knowledge_fixture.hpp"
#include "store/metadata_db.hpp"
#include "support/cover_images.hpp"
#include "support/zip_fixture.hpp"
#include "utils/database.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
namespace k = commands::knowledge;
using test::ZipPart;

// The path goes into the XML as it stands, with no escaping, so a path holding a quote or an
// ampersand would spoil the attribute. The callers here pass plain entry names.
std::string container(std::string_view full_path) {
  return "<?xml version=\"1.0\"?>\n<container version=\"1.0\"><rootfiles>\n<rootfile full-path=\"" +
         std::string(full_path) + "\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles></container>";
}

// A book with META-INF/container.xml pointing at `opf_path`, the package text and further entries.
void write_book(const fs::path& file, std::string_view opf, std::vector<ZipPart> more = {},
                std::string_view opf_path = "OEBPS/content.opf", std::string_view container_name = "META-INF/container.xml") {
  // The order matters: the EPUB container format wants `mimetype` as the first entry of the
  // archive, stored without compression. The container and the package follow, so a reader can go
  // from the container's full-path to the package entry of the same name.
  std::vector<ZipPart> parts{{"mimetype", "application/epub+zip", ZIP_CM_STORE},
                             {std::string(container_name), container(opf_path)},
                             {std::string(opf_path), std::string(opf)}};
  // `more` is a by-value parameter, so its parts can be moved out without touching anything the
  // caller holds.
  for (auto& p : more) parts.push_back(std::move(p));
  test::write_zip(file, parts);
}

// Holds one trap per field: a padded title, a creator of blanks, a creator with the editor role,
// and a page count with a leading zero. The cover takes two steps: the meta's content is the item
// id `cover-id`, and that item's href is relative to the package's folder, giving
// OEBPS/images/cover.PNG.
constexpr std::string_view epub2_opf = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
<dc:title>  The Second Edition  </dc:title>
<dc:creator opf:role="aut">Ann Author</dc:creator>
<dc:creator opf:role="aut">   </dc:creator>
<dc:creator opf:role="edt">Bob Editor</dc:creator>
<dc:date>2009-05-01</dc:date>
<meta name="calibre:pages" content="0312"/>
<meta name="cover" content="cover-id"/>
</metadata>
<manifest>
<item id="cover-id" href="images/cover.PNG" media-type="image/png"/>
</manifest>
</package>)";

// The refining meta lines sit between title and creator to show that their texts, `main` and
// `aut`, do not leak into either field. There is no dc:date, just a modification time, and the
// cover is marked by a property on the manifest item instead of a meta line.
constexpr std::string_view epub3_opf = R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">
<dc:title id="t1">Refined Title</dc:title>
<meta refines="#t1" property="title-type">main</meta>
<dc:creator id="c1">Cy Creator</dc:creator>
<meta refines="#c1" property="role" scheme="marc:relators">aut</meta>
<meta property="dcterms:modified">2020-01-01T00:00:00Z</meta>
<meta name='calibre:pages' content='-5'/>
<meta name='calibre:pages' content=' 7'/>
</metadata>
<manifest>
<item id="c" href="cover.jpg" media-type="image/jpeg" properties="cover-image"/>
<item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
</manifest>
</package>)";

// GoogleTest builds a new fixture object for each test, so every test starts with its own
// temporary folder and may reuse simple file names.
class EpubPackage : public testing::Test {
 protected:
  test::TempDir dir_;
};

// Pictures as their signatures announce them, so the cover test can tell them from pages.
const std::string png_bytes = "\x89PNG\r\n\x1a\nbytes";
// The hyphen ends the hex escape. Written as `\xFFbytes`, the `b` would be read as a further hex
// digit and the escape would no longer fit a char.
const std::string jpeg_bytes = "\xFF\xD8\xFF-bytes";

TEST_F(EpubPackage, ReadsEpub2MetadataAndTheCoverNamedByMeta) {
  const fs::path file = dir_.path() / "two.epub";
  // The entry name must equal the package's folder plus the item's href, letter case included as
  // written in the manifest; otherwise the lookup would depend on looser matching, which another
  // test covers.
  write_book(file, epub2_opf, {{"OEBPS/images/cover.PNG", png_bytes}});
  const auto info = k::read_epub_package(file);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->title, "The Second Edition");
  // The creator made of blanks adds neither a name nor a stray comma, and the editor is joined in
  // document order, whatever the role says.
  EXPECT_EQ(info->authors, "Ann Author, Bob Editor");
  EXPECT_EQ(info->pubdate, "2009-05-01");
  // Leading zeros are read as decimal: `0312` gives 312, where an octal reading would give 202.
  EXPECT_EQ(info->page_count, 312);
  ASSERT_TRUE(info->cover.has_value());
  EXPECT_EQ(info->cover->bytes, png_bytes);
  EXPECT_EQ(info->cover->mime, "image/png");
  // The extension comes out in lower case although the href ends in `.PNG`.
  EXPECT_EQ(info->cover->extension, "png");
}

TEST_F(EpubPackage, ReadsEpub3MetadataWithRefinesAndTheCoverByProperty) {
  const fs::path file = dir_.path() / "three.epub";
  write_book(file, epub3_opf, {{"OEBPS/cover.jpg", jpeg_bytes}});
  const auto info = k::read_epub_package(file);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->title, "Refined Title");
  EXPECT_EQ(info->authors, "Cy Creator");
  // dcterms:modified tells when the package was changed, not when the book was published, so it
  // must not fill the publication date.
  EXPECT_EQ(info->pubdate, std::nullopt);
  // The page count is handed on without a range check, so a negative value gets through. The
  // second value, ` 7`, fails because of its leading blank.
  EXPECT_EQ(info->page_count, -5);  // the later line does not parse and leaves it
  ASSERT_TRUE(info->cover.has_value());
  EXPECT_EQ(info->cover->bytes, jpeg_bytes);
  EXPECT_EQ(info->cover->mime, "image/jpeg");
}

TEST_F(EpubPackage, FindsTheCoverByGuideReferenceAndLocatesEntriesLoosely) {
  // The href needs two steps before it matches an entry: `%20` becomes a space and `#top` is cut,
  // leaving `art work/front.gif`. As the package lies at the root of the archive, no folder is put
  // in front.
  const std::string opf = R"(<package><metadata><title>   </title></metadata>
<guide>
<reference type="cover" title="Cover" href="art%20work/front.gif#top"/>
</guide></package>)";
  const fs::path file = dir_.path() / "guide.epub";
  // The container under another letter case, the package at the root of the archive.
  write_book(file, opf, {{"art work/front.gif", "GIF89a"}}, "content.opf", "META-INF/Container.XML");
  const auto info = k::read_epub_package(file);
  ASSERT_TRUE(info.has_value());
  // A title element that is present but blank gives an empty title. The file name steps in when
  // there is no title element at all, as the next test shows.
  EXPECT_EQ(info->title, "");
  EXPECT_EQ(info->authors, "Unknown");
  ASSERT_TRUE(info->cover.has_value());
  EXPECT_EQ(info->cover->bytes, "GIF89a");
  EXPECT_EQ(info->cover->mime, "image/gif");  // by the picture's own signature
}

TEST_F(EpubPackage, CoverSearchesEndWhereTheyShould) {
  // The name may be a view because it points at a literal, which lives for the whole run; the
  // package text is an owned string.
  struct Case {
    std::string_view name;
    std::string opf;
  };
  const Case cases[] = {
      // The properties and the href on different lines: no cover by the first search.
      {"split item", "<package>\n<item id=\"c\" properties=\"cover-image\"\nhref=\"cover.jpg\"/>\n</package>"},
      // The meta names an id that no item has: the later meta line is never tried.
      {"unknown id",
       "<package>\n<meta name=\"cover\" content=\"nothing\"/>\n<meta name=\"cover\" content=\"c\"/>\n"
       "<item id=\"c\" href=\"cover.jpg\"/>\n</package>"},
      // "../" next to a package inside a folder stays unresolved.
      {"parent href", "<package>\n<item properties='cover-image' href='../cover.jpg'/>\n</package>"},
  };
  for (const Case& c : cases) {
    // Adds the case name to any failure inside the loop, since the checks below are the same lines
    // for all three cases.
    SCOPED_TRACE(c.name);
    const fs::path file = dir_.path() / "c.epub";
    write_book(file, c.opf, {{"OEBPS/cover.jpg", "jpeg"}, {"cover.jpg", "root jpeg"}});
    const auto info = k::read_epub_package(file);
    ASSERT_TRUE(info.has_value());
    EXPECT_FALSE(info->cover.has_value());
    EXPECT_EQ(info->title, "c");  // no title element: the file name
  }
}

TEST_F(EpubPackage, UnreadableBooksFailAndTakeTheirFileName) {
  const fs::path not_zip = dir_.write("Plain Text.epub", "not a zip");
  EXPECT_FALSE(k::read_epub_package(not_zip).has_value());
  const auto fallback = k::fallback_epub_book(not_zip);
  EXPECT_EQ(fallback.title, "Plain Text");
  EXPECT_EQ(fallback.authors, "Unknown");

  const fs::path no_package = dir_.path() / "np.epub";
  // The container is well formed but points at an entry that the archive lacks.
  test::write_zip(no_package, {{"META-INF/container.xml", container("missing.opf")}});
  EXPECT_FALSE(k::read_epub_package(no_package).has_value());
  const fs::path no_full_path = dir_.path() / "nfp.epub";
  // Here the container can be read but names no package, so the search ends one step earlier than
  // in the case above.
  test::write_zip(no_full_path, {{"META-INF/container.xml", "<container/>"}});
  EXPECT_FALSE(k::read_epub_package(no_full_path).has_value());
  const fs::path bad_utf8 = dir_.path() / "bad.epub";
  // The byte 0xFF can occur nowhere in valid UTF-8, so one such byte inside the title is enough to
  // have the whole package refused.
  write_book(bad_utf8, "<package><title>\xff</title></package>");
  EXPECT_FALSE(k::read_epub_package(bad_utf8).has_value());

  // A package document above its cap is treated as missing.
  const fs::path big = dir_.path() / "big.epub";
  // The blanks alone fill the cap exactly; the two tags add 9 and 10 bytes, which puts the
  // document 19 bytes over it.
  write_book(big, "<package>" + std::string(k::max_package_document_bytes, ' ') + "</package>");
  EXPECT_FALSE(k::read_epub_package(big).has_value());

  // Just the last extension is cut, so dots within the name survive. A path without a file name,
  // as in the next check, gives the fixed title `Book`.
  EXPECT_EQ(k::book_title_from_file_name("/x/Name.With.Dots.epub"), "Name.With.Dots");
  EXPECT_EQ(k::book_title_from_file_name("/"), "Book");
}

TEST_F(EpubPackage, SmallHelpersFollowTheirRules) {
  // Three changes in one: the leading slash goes, `%20` is decoded and the fragment is dropped.
  // Archive entry names carry neither a leading slash nor a fragment, so the result can be
  // compared with them.
  EXPECT_EQ(k::normalize_zip_entry_path("/OEBPS/a%20b.xhtml#frag"), "OEBPS/a b.xhtml");
  EXPECT_EQ(k::normalize_zip_entry_path("a\\b%ff"), "a/b%ff");  // %ff is not UTF-8: kept undecoded
  EXPECT_EQ(k::attribute_value(R"(x href="a.jpg" y)", "href"), "a.jpg");
  // A value whose closing quote is missing runs to the end of the text, while a value with no
  // quotes at all, as in the next check, counts as absent.
  EXPECT_EQ(k::attribute_value("x href='a.jpg", "href"), "a.jpg");
  EXPECT_EQ(k::attribute_value("x href=a.jpg", "href"), std::nullopt);
  // The `dc:` form wins even when a plain element of the same name comes first, and its text is
  // trimmed. An element that is never closed gives nothing instead of the rest of the document.
  EXPECT_EQ(k::opf_element_text("<title>T</title><dc:title> D </dc:title>", "title"), "D");
  EXPECT_EQ(k::opf_element_text("<dc:title>no end", "title"), std::nullopt);
}

// A cover reference may name a page, not a picture: the next reference is taken instead.
TEST_F(EpubPackage, ACoverThatIsNoPictureGivesWayToTheNext) {
  // Three references compete: the manifest property leads to a page, the meta leads through the id
  // `img` to the WebP file, and the guide leads to another page. Just one of them ends at a
  // picture, so the search has to go on past a reference that resolves to an entry of the wrong
  // kind.
  const std::string opf = R"(<package><metadata><title>Covers</title>
<meta name="cover" content="img"/>
</metadata><manifest>
<item id="page" href="cover.xhtml" media-type="application/xhtml+xml" properties="cover-image"/>
<item id="img" href="images/front.webp" media-type="image/webp"/>
</manifest><guide>
<reference type="cover" title="Cover" href="titlepage.xhtml"/>
</guide></package>)";
  // The length is given because the literal holds zero bytes: built from the bare pointer, the
  // string would stop after the first 5 bytes. The 16 are four groups of four: RIFF, the size
  // field, WEBP and `VP8 `.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
  const fs::path file = dir_.path() / "covers.epub";
  write_book(file, opf,
             {{"OEBPS/cover.xhtml", "<html><body><img src=\"images/front.webp\"/></body></html>"},
              {"OEBPS/titlepage.xhtml", "<html/>"},
              {"OEBPS/images/front.webp", webp}});
  const auto info = k::read_epub_package(file);
  ASSERT_TRUE(info.has_value());
  ASSERT_TRUE(info->cover.has_value());
  EXPECT_EQ(info->cover->bytes, webp);
  EXPECT_EQ(info->cover->mime, "image/webp");
  EXPECT_EQ(info->cover->extension, "webp");

  // Only pages: no cover at all rather than a broken picture.
  write_book(file, opf, {{"OEBPS/cover.xhtml", "<html/>"}, {"OEBPS/titlepage.xhtml", "<html/>"},
                         {"OEBPS/images/front.webp", "not a picture"}});
  const auto pages = k::read_epub_package(file);
  ASSERT_TRUE(pages.has_value());
  EXPECT_FALSE(pages->cover.has_value());
}

class AdeLibrary : public test::KnowledgeCommands {
 protected:
  // Builds the path without creating anything; a test that needs the folder to exist makes it
  // itself or writes a book into it.
  fs::path library(std::string_view name = "Digital Editions") const { return home_ / "Documents" / name; }
};

TEST_F(AdeLibrary, DetectionTakesTheFirstFolderThatHoldsBooks) {
  // A machine without any library is a normal answer: the call succeeds, and even the `error`
  // field is null. Listing the books likewise gives an empty array.
  EXPECT_EQ(invoke("detect_ade_library"),
            R"(ok:{"available":false,"library_path":null,"library_fingerprint":null,"error":null})");
  EXPECT_EQ(invoke("list_epub_books", project_args()), "ok:[]");
  // The preferred folder now exists but is empty. Detection has to pass over it and take the
  // second name, so existence alone does not settle the choice.
  fs::create_directories(library());
  write_book(library("My Digital Editions") / "deep/a.epub", epub3_opf);
  json::Value found = ok("detect_ade_library");
  EXPECT_EQ(found.find("library_path")->as_string(), library("My Digital Editions").string());
  // With books in both folders, `Digital Editions` comes first, although the other one was found a
  // moment ago: an earlier result does not stick.
  write_book(library() / "b.epub", epub3_opf);
  found = ok("detect_ade_library");
  EXPECT_EQ(found.find("library_path")->as_string(), library().string());
  EXPECT_EQ(found.find("library_fingerprint")->as_string().size(), 64u);
}

TEST_F(AdeLibrary, FindsBooksOneLevelDownInListingOrder) {
  // The extension is matched without regard to letter case.
  write_book(library() / "Book.EPUB", epub3_opf);
  write_book(library() / "sub/inner.epub", epub3_opf);
  // Two folders below the library, one more than the search goes down.
  write_book(library() / "sub/deeper/too-deep.epub", epub3_opf);
  test::write_file(library() / "notes.epub.bak", "x");
  // A name that starts with its single dot has no extension in std::filesystem, so `.epub` is a
  // bare name and not a book.
  test::write_file(library() / ".epub", "x");
  std::vector<std::string> names;
  for (const auto& f : k::find_epub_files(library())) names.push_back(f.filename().string());
  // Directory iteration promises no order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Book.EPUB", "inner.epub"}));
}

TEST_F(AdeLibrary, ALinkedBookIsListedOnceAndALinkOutOfTheLibraryNotAtAll) {
  write_book(library() / "real.epub", epub3_opf);
  write_book(home_ / "outside" / "private.epub", epub2_opf);
  write_book(home_ / "outside" / "shelf" / "shelved.epub", epub2_opf);
  fs::create_directories(library() / "links");
  // This link's target lies inside the library, so the link is allowed; the two made below, one to
  // a file and one to a folder, lead outside and must be left out.
  fs::create_symlink(library() / "real.epub", library() / "links" / "again.epub");
  fs::create_symlink(home_ / "outside" / "private.epub", library() / "private.epub");
  fs::create_directory_symlink(home_ / "outside" / "shelf", library() / "shelf");
  std::vector<std::string> names;
  for (const auto& f : k::find_epub_files(library())) names.push_back(f.filename().string());
  std::sort(names.begin(), names.end());
  // The file search still returns both names of the one book. Merging them is the job of the
  // listing, which is checked next.
  EXPECT_EQ(names, (std::vector<std::string>{"again.epub", "real.epub"}));
  const json::Value books = ok("list_epub_books", project_args());
  ASSERT_EQ(books.as_array().size(), 1u) << json::write_compact(books);
  // The title also proves which book was kept: the two outside the library were written from the
  // other package and would show as `The Second Edition`.
  EXPECT_EQ(books.as_array()[0].find("title")->as_string(), "Refined Title");
  auto c = store::open_metadata_db(project_);
  ASSERT_TRUE(c.ok());
  // The listing also stores its books in the database, so the count makes sure that the second
  // name left no extra row there.
  auto rows = db::query_single_row(*c, "SELECT count(*) FROM epub_books WHERE project_id = ?", {project_},
                                   [](const db::Statement& s) { return s.int64(0); });
  ASSERT_TRUE(rows.ok());
  EXPECT_EQ(*rows, 1);
}

TEST_F(AdeLibrary, ListsBooksWritesCoversAndRows) {
  write_book(library() / "two.epub", epub2_opf, {{"OEBPS/images/cover.PNG", test::cover_image("png", 600, 900)}});
  test::write_file(library() / "broken.epub", "not a zip");
  const json::Value books = ok("list_epub_books", project_args());
  ASSERT_EQ(books.as_array().size(), 2u);
  const json::Value* two = nullptr;
  const json::Value* broken = nullptr;
  // Sorts the two books by title, since the order of the listing is not part of this check. The
  // pointers lead into `books`, which must stay alive and unchanged for as long as they are used.
  for (const auto& b : books.as_array()) (b.find("title")->as_string() == "broken" ? broken : two) = &b;
  ASSERT_TRUE(two && broken);
  EXPECT_EQ(broken->find("authors")->as_string(), "Unknown");
  EXPECT_TRUE(broken->find("cover_data_url")->is_null());
  // The listing and the cover file carry the JPEG thumbnail, not the full PNG.
  const std::string url = two->find("cover_data_url")->as_string();
  // `/9j/` is the Base64 form of the bytes FF D8 FF, the start of a JPEG: their 24 bits split into
  // 63, 61, 35 and 63, which are the characters `/`, `9`, `j` and `/`.
  EXPECT_TRUE(url.starts_with("data:image/jpeg;base64,/9j/")) << url.substr(0, 40);
  EXPECT_LT(url.size(), 30'000u);
  const std::string id = two->find("epub_id")->as_string();
  // The cover's file name is built from the book's id, so it can be worked out from the listing
  // alone.
  const fs::path cover = project_dir(project_) / "knowledge_covers" / ("epub_" + id + ".jpg");
  EXPECT_TRUE(test::read_file(cover).starts_with("\xFF\xD8\xFF"));

  // An unchanged library gives the same ids; a rewritten book a new one.
  const json::Value again = ok("list_epub_books", project_args());
  EXPECT_EQ(json::write_compact(again), json::write_compact(books));
  // The content stays the same and just the modification time moves, so the id must depend on that
  // time. The 30 seconds ahead make the change visible even on a file system with coarse time
  // stamps.
  fs::last_write_time(library() / "two.epub", fs::file_time_type::clock::now() + std::chrono::seconds(30));
  const json::Value touched = ok("list_epub_books", project_args());
  std::string new_id;
  for (const auto& b : touched.as_array()) {
    if (b.find("title")->as_string() != "broken") new_id = b.find("epub_id")->as_string();
  }
  EXPECT_NE(new_id, id);

  // The item selected before the file was touched still resolves to the same file.
  const std::string fingerprint = two->find("library_fingerprint")->as_string();
  // An item's address is the library fingerprint, a slash and the book id. The fingerprint taken
  // from the first listing serves for both ids, so touching a book does not change the library's
  // own.
  auto old_item = k::resolve_epub_book(project_, "epub://" + fingerprint + "/" + id);
  ASSERT_TRUE(old_item.ok()) << old_item.error().text;
  EXPECT_EQ(old_item->file, library() / "two.epub");
  EXPECT_EQ(old_item->title, "The Second Edition");
  auto new_item = k::resolve_epub_book(project_, "epub://" + fingerprint + "/" + new_id);
  ASSERT_TRUE(new_item.ok());
  EXPECT_FALSE(new_item->overridden);

  // A book that leaves the library leaves the cache.
  fs::remove(library() / "two.epub");
  // The listing runs for its effect on the cache: it has to see that the file is gone before the
  // lookup below.
  ok("list_epub_books", project_args());
  EXPECT_FALSE(k::resolve_epub_book(project_, "epub://" + fingerprint + "/" + id).ok());
}

TEST_F(AdeLibrary, ACoverThatCannotBeWrittenLeavesTheBookWithoutOne) {
  write_book(library() / "two.epub", epub2_opf, {{"OEBPS/images/cover.PNG", test::cover_image("png", 60, 90)}});
  // A plain file occupies the folder's name, so the cover folder cannot be created. This forces
  // the write error without relying on permissions, which would not stop a privileged user.
  test::write_file(project_dir(project_) / "knowledge_covers", "a file where the folder should be");
  const json::Value books = ok("list_epub_books", project_args());
  ASSERT_EQ(books.as_array().size(), 1u);
  EXPECT_TRUE(books.as_array()[0].find("cover_data_url")->is_null());
  EXPECT_EQ(books.as_array()[0].find("title")->as_string(), "The Second Edition");
  auto c = store::open_metadata_db(project_);
  ASSERT_TRUE(c.ok());
  // No WHERE clause is needed, as this database holds the one book listed above.
  auto cover = db::query_single_row(*c, "SELECT cover_cache_path FROM epub_books", {},
                                    [](const db::Statement& s) { return s.optional_text(0); });
  ASSERT_TRUE(cover.ok());
  // The column is NULL, so the row does not point at a cover file that was never written.
  EXPECT_EQ(*cover, std::nullopt);
}

TEST_F(AdeLibrary, OverridesAreSetListedAndCleared) {
  const fs::path alternate = root_.path() / "alt.pdf";
  test::write_file(alternate, "%PDF");
  // A fragment without braces, because project_args puts it into an object along with the project.
  const std::string a = R"("epubUri":"epub://f/1","overrideFilePath":)" + test::quoted(alternate.string());
  // The prefix is compared with regard to letter case. The file does not exist either, yet the
  // address error is the one reported, so the address is checked first.
  EXPECT_EQ(invoke("set_epub_override", project_args(R"("epubUri":"EPUB://f/1","overrideFilePath":"/none")")),
            "err:Invalid epub_uri (must start with epub://)");
  EXPECT_EQ(invoke("set_epub_override", project_args(R"("epubUri":"epub://f/1","overrideFilePath":"/none")")),
            "err:Override file does not exist: /none");
  // The path exists but is a folder, and it is refused with the same message as a missing file.
  EXPECT_EQ(invoke("set_epub_override",
                   project_args(R"("epubUri":"epub://f/1","overrideFilePath":)" + test::quoted(root_.path().string()))),
            "err:Override file does not exist: " + root_.path().string());
  EXPECT_EQ(invoke("set_epub_override", project_args(a)), "ok:true");
  EXPECT_EQ(invoke("set_epub_override",
                   project_args(R"("epubUri":"epub://","overrideFilePath":)" + test::quoted(alternate.string()))),
            "ok:true");
  // The list puts the latest setting first, so the pause makes sure that the next call gets a
  // later time than the one before.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(invoke("set_epub_override", project_args(a)), "ok:true");  // again: first in the list

  const json::Value list = ok("list_epub_overrides", project_args());
  // Three successful calls leave two entries, because setting the same address again replaces its
  // entry.
  ASSERT_EQ(list.as_array().size(), 2u);
  EXPECT_EQ(list.as_array()[0].find("epub_uri")->as_string(), "epub://f/1");
  EXPECT_EQ(list.as_array()[0].find("override_file_path")->as_string(), alternate.string());
  // The first 16 characters reach just past the first key, which pins `epub_uri` as the first
  // field of the written JSON.
  EXPECT_EQ(invoke("list_epub_overrides", project_args()).substr(0, 16), R"(ok:[{"epub_uri":)");

  EXPECT_EQ(invoke("clear_epub_override", project_args(R"("epubUri":"epub://f/1")")), "ok:true");
  // The answer tells whether something was removed, so clearing twice is harmless. An address
  // without the prefix is no error here either, unlike when setting.
  EXPECT_EQ(invoke("clear_epub_override", project_args(R"("epubUri":"epub://f/1")")), "ok:false");
  EXPECT_EQ(invoke("clear_epub_override", project_args(R"("epubUri":"no prefix")")), "ok:false");
  EXPECT_EQ(ok("list_epub_overrides", project_args()).as_array().size(), 1u);
}

TEST_F(AdeLibrary, AnOverrideReplacesTheBookFileWhenTheBuildResolvesIt) {
  write_book(library() / "one.epub", epub3_opf);
  // The listing has to come first: it stores the book's row, which resolving depends on, and
  // supplies the two parts of the address.
  const json::Value books = ok("list_epub_books", project_args());
  const std::string item = "epub://" + books.as_array()[0].find("library_fingerprint")->as_string() + "/" +
                           books.as_array()[0].find("epub_id")->as_string();
  const fs::path alternate = root_.path() / "alt.docx";
  test::write_file(alternate, "x");
  ASSERT_EQ(invoke("set_epub_override",
                   project_args("\"epubUri\":" + test::quoted(item) + ",\"overrideFilePath\":" +
                                test::quoted(alternate.string()))),
            "ok:true");
  auto resolved = k::resolve_epub_book(project_, item);
  ASSERT_TRUE(resolved.ok());
  // The flag lets the caller tell a replaced file from the library's own, which the path alone
  // would not show.
  EXPECT_TRUE(resolved->overridden);
  EXPECT_EQ(resolved->file, alternate);
  // Without a cached row the override does not help.
  EXPECT_FALSE(k::resolve_epub_book(project_, "epub://other/1").ok());
}

}  // namespace
}  // namespace vl
