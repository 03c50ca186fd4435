// The calibre library: detection, the listing in calibre's order with authors, formats and covers,
// and the per-project cache, on a catalogue written by the test with calibre's tables.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "commands/knowledge/calibre_library.hpp"
#include "commands/knowledge/library_files.hpp"
#include "commands/knowledge_fixture.hpp"
#include "store/metadata_db.hpp"
#include "support/cover_images.hpp"
#include "utils/database.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
namespace k = commands::knowledge;

// calibre's tables as far as the listing reads them.
constexpr std::string_view calibre_schema = R"(
CREATE TABLE books (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT NOT NULL DEFAULT 'Unknown',
  sort TEXT, timestamp TIMESTAMP, pubdate TIMESTAMP, series_index REAL NOT NULL DEFAULT 1.0,
  author_sort TEXT, isbn TEXT DEFAULT '', lccn TEXT DEFAULT '', path TEXT NOT NULL DEFAULT '',
  flags INTEGER NOT NULL DEFAULT 1, uuid TEXT, has_cover BOOL DEFAULT 0, last_modified TIMESTAMP);
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL COLLATE NOCASE, sort TEXT, link TEXT NOT NULL DEFAULT '');
CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL, UNIQUE(book, author));
CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL COLLATE NOCASE,
  uncompressed_size INTEGER NOT NULL, name TEXT NOT NULL, UNIQUE(book, format));
)";

// The library sits under the test's home directory, where detection looks for it. Tests write to
// the catalogue through their own connection while the commands read the same file.
class CalibreLibrary : public test::KnowledgeCommands {
 protected:
  fs::path library() const { return home_ / "Calibre Library"; }
  fs::path catalogue() const { return library() / "metadata.db"; }

  db::Connection make_catalogue(std::string_view extra_columns = "") {
    fs::create_directories(library());
    auto c = db::Connection::open(catalogue(), db::OpenMode::read_write_create);
    EXPECT_TRUE(c.ok());
    std::string_view rest = calibre_schema;
    // Splitting at semicolons works because the schema has none inside a literal. The line break
    // after the last statement holds no semicolon and ends the loop. A default value containing
    // one would break this.
    while (rest.find(';') != std::string_view::npos) {  // one statement per execute
      const std::size_t end = rest.find(';');
      EXPECT_TRUE(c->execute(rest.substr(0, end)).ok()) << rest.substr(0, end);
      rest.remove_prefix(end + 1);
    }
    // This too takes a single statement; a test that needs a second column adds it through the
    // returned connection.
    if (!extra_columns.empty()) {
      EXPECT_TRUE(c->execute(extra_columns).ok());
    }
    return std::move(c).value();
  }
  // It returns nothing because ASSERT needs a void function. A failed insert therefore ends this
  // helper but not the test that called it.
  void add_book(db::Connection& c, std::int64_t id, std::string_view title, std::string_view path,
                std::initializer_list<std::string_view> authors, std::initializer_list<std::string_view> formats) {
    ASSERT_TRUE(c.execute("INSERT INTO books (id, title, pubdate, path) VALUES (?, ?, '2020-01-02 00:00:00+00:00', ?)",
                          {id, title, path})
                    .ok());
    for (std::string_view a : authors) {
      ASSERT_TRUE(c.execute("INSERT OR IGNORE INTO authors (name) VALUES (?)", {a}).ok());
      ASSERT_TRUE(c.execute("INSERT INTO books_authors_link (book, author) SELECT ?, id FROM authors WHERE name = ?",
                            {id, a})
                      .ok());
    }
    for (std::string_view f : formats) {
      ASSERT_TRUE(c.execute("INSERT INTO data (book, format, uncompressed_size, name) VALUES (?, ?, 1, 'x')", {id, f}).ok());
    }
    // The folder is made even for a book without a cover. The path is joined as given, so
    // "../outside" creates a folder beside the library, and an absolute path such as "/etc"
    // replaces the library part entirely.
    fs::create_directories(library() / path);
  }
  // Moves the catalogue's modification time, as a write by calibre does.
  void touch_catalogue(std::int64_t seconds) {
    // The time is set explicitly because two quick writes may share a timestamp on a coarse file
    // system. Tests that call this repeatedly pass growing offsets, so each new time differs from
    // the one before.
    fs::last_write_time(catalogue(), fs::file_time_type::clock::now() + std::chrono::seconds(seconds));
  }
  json::Value list() { return ok("list_calibre_books", project_args()); }
};

TEST_F(CalibreLibrary, DetectionReportsMissingUnopenableAndPresentCatalogues) {
  // invoke() gives the outcome as one string, "ok:" with the JSON or "err:" with the text. A
  // missing library is a normal state: detection succeeds with nulls and the listing is empty.
  EXPECT_EQ(invoke("detect_calibre_library"),
            R"(ok:{"available":false,"library_path":null,"library_fingerprint":null,"error":null})");
  EXPECT_EQ(invoke("list_calibre_books", project_args()), "ok:[]");

  make_catalogue();
  const json::Value found = ok("detect_calibre_library");
  EXPECT_TRUE(found.find("available")->as_bool());
  EXPECT_EQ(found.find("library_path")->as_string(), catalogue().string());
  EXPECT_EQ(found.find("library_fingerprint")->as_string().size(), 64u);
  EXPECT_TRUE(found.find("error")->is_null());

  if (::geteuid() != 0) {  // root reads any file
    // The file is still there but can no longer be opened. Detection then reports its path
    // together with the error, so this case can be told from a missing library, while the listing
    // is empty in both.
    fs::permissions(catalogue(), fs::perms::none);
    const json::Value locked = ok("detect_calibre_library");
    EXPECT_FALSE(locked.find("available")->as_bool());
    EXPECT_EQ(locked.find("library_path")->as_string(), catalogue().string());
    EXPECT_EQ(locked.find("error")->as_string().rfind("Cannot open Calibre database: ", 0), 0u);
    EXPECT_EQ(invoke("list_calibre_books", project_args()), "ok:[]");
    fs::permissions(catalogue(), fs::perms::owner_read | fs::perms::owner_write);
  }
}

TEST_F(CalibreLibrary, HomeComesFromHomeElseUserProfile) {
  // USERPROFILE is consulted when HOME is absent or unusable, so HOME has to be removed before the
  // fallback can show.
  env_.unset("HOME");
  env_.set("USERPROFILE", home_.string());
  make_catalogue();
  EXPECT_TRUE(ok("detect_calibre_library").find("available")->as_bool());
  env_.set("HOME", "/not-\xff-utf8");  // not valid UTF-8: USERPROFILE serves
  EXPECT_TRUE(ok("detect_calibre_library").find("available")->as_bool());
  env_.unset("HOME");
  env_.unset("USERPROFILE");
  // Without any home directory there is no place to look, and that is an error for both commands,
  // unlike a home that merely has no library.
  EXPECT_EQ(invoke("detect_calibre_library"), "err:Could not determine home directory");
  EXPECT_EQ(invoke("list_calibre_books", project_args()), "err:Could not determine home directory");
}

TEST_F(CalibreLibrary, ListsBooksInTitleOrderWithAuthorsFormatsAndCovers) {
  auto c = make_catalogue();
  // The books go in by neither id nor title, so the expected order cannot come from insertion or
  // from the ids. The lower-case "apple" must come before "Banana", which a plain byte comparison
  // would put first.
  add_book(c, 3, "cherry", "C/cherry (3)", {}, {});
  add_book(c, 1, "Banana", "B/Banana (1)", {"Ann"}, {"PDF", "EPUB"});
  add_book(c, 2, "apple", "A/apple (2)", {"Bob", "Cy"}, {"AZW3"});
  // The last argument varies the picture. The JPEG and PNG covers of this book therefore differ in
  // average colour, and the check below can tell which one was used.
  test::write_file(library() / "B/Banana (1)/cover.jpg", test::cover_image("jpeg", 40, 60, false, 90, 1));
  test::write_file(library() / "B/Banana (1)/cover.png", test::cover_image("png", 40, 60, false, 90, 2));
  test::write_file(library() / "A/apple (2)/cover.png", test::cover_image("png", 40, 60, false, 90, 3));

  const json::Value books = list();
  ASSERT_EQ(books.as_array().size(), 3u);
  const auto& apple = books.as_array()[0];
  const auto& banana = books.as_array()[1];
  const auto& cherry = books.as_array()[2];
  EXPECT_EQ(apple.find("title")->as_string(), "apple");
  EXPECT_EQ(banana.find("title")->as_string(), "Banana");
  EXPECT_EQ(cherry.find("title")->as_string(), "cherry");
  const std::string authors = apple.find("authors")->as_string();
  // Both orders are accepted, since the order in which a book's authors are joined is not fixed by
  // the test.
  EXPECT_TRUE(authors == "Bob, Cy" || authors == "Cy, Bob") << authors;
  EXPECT_EQ(cherry.find("authors")->as_string(), "");
  // The formats were stored as PDF and then EPUB; they come back in lower case and sorted.
  EXPECT_EQ(json::write_compact(*banana.find("formats")), R"(["epub","pdf"])");
  EXPECT_EQ(json::write_compact(*cherry.find("formats")), "[]");
  // Covers are answered as JPEG thumbnails; the JPEG candidate wins over the PNG.
  const std::string banana_cover = banana.find("cover_data_url")->as_string();
  // "/9j/" is the base64 form of the bytes FF D8 FF with which a JPEG starts, so this checks the
  // content as well as the declared type.
  EXPECT_TRUE(banana_cover.starts_with("data:image/jpeg;base64,/9j/")) << banana_cover.substr(0, 40);
  // A 40 x 60 cover already fits the thumbnail box, so its size is unchanged.
  EXPECT_EQ(test::image_size(test::data_url_bytes(banana_cover)), std::make_pair(40, 60));
  EXPECT_EQ(test::image_average(test::data_url_bytes(banana_cover)),
            test::image_average(test::cover_image("jpeg", 40, 60, false, 90, 1)));
  EXPECT_TRUE(apple.find("cover_data_url")->as_string().starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_TRUE(cherry.find("cover_data_url")->is_null());
  EXPECT_EQ(banana.find("pubdate")->as_string(), "2020-01-02 00:00:00+00:00");
  EXPECT_TRUE(banana.find("page_count")->is_null());
  EXPECT_EQ(json::write_compact(*banana.find("book_id")), "1");
  // The rows carry the fingerprint that detection reports, which lets a caller see whether a
  // listing belongs to the present state of the catalogue.
  EXPECT_EQ(banana.find("library_fingerprint")->as_string(),
            ok("detect_calibre_library").find("library_fingerprint")->as_string());
  // Keys in the record's order.
  const std::string raw = invoke("list_calibre_books", project_args());
  EXPECT_EQ(raw.substr(0, 28), R"(ok:[{"library_fingerprint":")");
  EXPECT_NE(raw.find(R"(,"book_id":2,"title":"apple","authors":)"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"("page_count":null,"cover_data_url":"data:image/jpeg;base64,/9j/)"), std::string::npos) << raw;
  EXPECT_NE(raw.find(R"(","formats":["azw3"]})"), std::string::npos) << raw;
}


// calibre stores an unknown date as the year 101; it is shown as no date, never as a year.
TEST_F(CalibreLibrary, TheUnknownDateIsNoDate) {
  auto c = make_catalogue();
  add_book(c, 1, "Known", "K/Known (1)", {}, {});
  add_book(c, 2, "Unknown", "U/Unknown (2)", {}, {});
  add_book(c, 3, "Blank", "B/Blank (3)", {}, {});
  // Two different ways of having no date, the placeholder year and an empty string, must both end
  // as null.
  ASSERT_TRUE(c.execute("UPDATE books SET pubdate = '0101-01-01 00:00:00+00:00' WHERE id = 2").ok());
  ASSERT_TRUE(c.execute("UPDATE books SET pubdate = '' WHERE id = 3").ok());
  const json::Value books = list();
  ASSERT_EQ(books.as_array().size(), 3u);
  EXPECT_TRUE(books.as_array()[0].find("pubdate")->is_null());  // Blank
  EXPECT_EQ(books.as_array()[1].find("pubdate")->as_string(), "2020-01-02 00:00:00+00:00");  // Known
  EXPECT_TRUE(books.as_array()[2].find("pubdate")->is_null());  // Unknown
}

TEST_F(CalibreLibrary, CacheIsServedUntilTheCatalogueChanges) {
  auto c = make_catalogue();
  add_book(c, 1, "One", "A/One (1)", {"Ann"}, {"EPUB"});
  const std::string first = json::write_compact(list());

  // A change the fingerprint cannot see is not picked up: the cache answers, formats from its JSON.
  const auto facts_before = fs::last_write_time(catalogue());
  const auto size_before = fs::file_size(catalogue());
  ASSERT_TRUE(c.execute("UPDATE books SET title = 'Renamed' WHERE id = 1").ok());
  // The scenario depends on this: the longer title still fits the existing database page. If the
  // file had grown, the fingerprint would change and the cache would rightly not answer.
  ASSERT_EQ(fs::file_size(catalogue()), size_before);  // rewritten in place
  fs::last_write_time(catalogue(), facts_before);
  EXPECT_EQ(json::write_compact(list()), first);

  // calibre adds a book: the catalogue's time moves and the listing is rebuilt.
  add_book(c, 2, "Two", "A/Two (2)", {}, {});
  touch_catalogue(5);
  const json::Value rebuilt = list();
  ASSERT_EQ(rebuilt.as_array().size(), 2u);
  // The rename hidden until now appears as well, which shows that the rebuild reads all books
  // again and does not merely append the new one.
  EXPECT_EQ(rebuilt.as_array()[0].find("title")->as_string(), "Renamed");

  // Only the rows of the current fingerprint remain in the project's cache.
  auto project_db = store::open_metadata_db(project_);
  ASSERT_TRUE(project_db.ok());
  // Counting distinct fingerprints shows that the rebuild removed the rows of the earlier state
  // instead of leaving them beside the new ones.
  auto count = db::query_single_row(*project_db, "SELECT COUNT(DISTINCT library_fingerprint) FROM calibre_books", {},
                                    [](const db::Statement& s) { return s.int64(0); });
  EXPECT_EQ(*count, 1);
}

TEST_F(CalibreLibrary, AnEmptyLibraryStaysEmptyUntilItsCatalogueChanges) {
  auto c = make_catalogue();
  // This first listing caches the fact that the library is empty. Without such a record, zero
  // cached rows would look the same as no cache at all.
  EXPECT_EQ(invoke("list_calibre_books", project_args()), "ok:[]");
  const auto time_before = fs::last_write_time(catalogue());
  const auto size_before = fs::file_size(catalogue());
  add_book(c, 1, "Later", "L/Later (1)", {}, {});
  // The insert may or may not enlarge the file. If it did, the fingerprint changes whatever the
  // time says, so the cached empty answer can be expected only when the size stayed the same.
  if (fs::file_size(catalogue()) == size_before) {
    fs::last_write_time(catalogue(), time_before);
    EXPECT_EQ(invoke("list_calibre_books", project_args()), "ok:[]");
  }
  touch_catalogue(7);
  EXPECT_EQ(list().as_array().size(), 1u);
}

TEST_F(CalibreLibrary, PageCountPrefersPagesThenPageCount) {
  {
    auto c = make_catalogue("ALTER TABLE books ADD COLUMN pages INTEGER");
    ASSERT_TRUE(c.execute("ALTER TABLE books ADD COLUMN page_count INTEGER").ok());
    add_book(c, 1, "Both", "B/Both (1)", {}, {});
    // Both columns hold a value, so the 312 expected below shows that pages takes precedence over
    // the 9 in page_count.
    ASSERT_TRUE(c.execute("UPDATE books SET pages = 312, page_count = 9").ok());
  }
  EXPECT_EQ(json::write_compact(*list().as_array()[0].find("page_count")), "312");
}

TEST_F(CalibreLibrary, ANonIntegerPageCountFailsWithItsColumnsText) {
  {
    auto c = make_catalogue("ALTER TABLE books ADD COLUMN page_count");
    add_book(c, 1, "Odd", "O/Odd (1)", {}, {});
    // SQLite lets a column hold text whatever its purpose, so a word can stand where a number is
    // expected. The listing fails and names the column instead of answering null.
    ASSERT_TRUE(c.execute("UPDATE books SET page_count = 'many'").ok());
  }
  // rfind with position 0 can match nowhere but at the start, so a result of 0 means that the text
  // begins with this prefix. The details after it are left open.
  EXPECT_EQ(invoke("list_calibre_books", project_args()).rfind("err:Failed to read calibre page_count: ", 0), 0u);
}

TEST_F(CalibreLibrary, AFileThatIsNoDatabaseFailsAtTheSchemaProbe) {
  test::write_file(catalogue(), std::string(4096, 'x'));
  // SQLite opens a file without reading its content, so detection still finds this one available.
  // The fault appears with the first query, which is the listing's look at the schema.
  EXPECT_TRUE(ok("detect_calibre_library").find("available")->as_bool());
  EXPECT_EQ(invoke("list_calibre_books", project_args()).rfind("err:Failed to inspect Calibre schema: ", 0), 0u);
}

TEST_F(CalibreLibrary, AFailedRebuildKeepsThePreviousCache) {
  auto c = make_catalogue();
  add_book(c, 1, "Kept", "K/Kept (1)", {}, {"EPUB"});
  const std::string first = json::write_compact(list());
  // A NULL title half-way through a rebuild: the listing fails and nothing of it is kept.
  add_book(c, 2, "Also", "A/Also (2)", {}, {});
  // SQLite cannot drop a NOT NULL rule from an existing column. The rows are therefore parked in
  // b2, the table is created again without the rule, and the rows are copied back before the NULL
  // title goes in.
  ASSERT_TRUE(c.execute("CREATE TABLE b2 AS SELECT * FROM books").ok());
  ASSERT_TRUE(c.execute("DROP TABLE books").ok());
  ASSERT_TRUE(c.execute("CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, pubdate TEXT, path TEXT)").ok());
  ASSERT_TRUE(c.execute("INSERT INTO books SELECT id, title, pubdate, path FROM b2").ok());
  ASSERT_TRUE(c.execute("INSERT INTO books (id, title, pubdate, path) VALUES (3, NULL, NULL, 'z')").ok());
  touch_catalogue(9);
  EXPECT_EQ(invoke("list_calibre_books", project_args()).rfind("err:Failed to read calibre title: ", 0), 0u);

  auto project_db = store::open_metadata_db(project_);
  ASSERT_TRUE(project_db.ok());
  // The row cached by the first listing must survive the failed rebuild, which shows that clearing
  // the old rows and writing the new ones succeed or fail together.
  auto rows = db::query_single_row(*project_db, "SELECT COUNT(*) FROM calibre_books WHERE title = 'Kept'", {},
                                   [](const db::Statement& s) { return s.int64(0); });
  EXPECT_EQ(*rows, 1);
  // The state row still names the earlier fingerprint, so the next listing tries again.
  ASSERT_TRUE(c.execute("UPDATE books SET title = 'Fixed' WHERE id = 3").ok());
  // The offset differs from the 9 used above, so the repaired catalogue also gets a fingerprint of
  // its own.
  touch_catalogue(11);
  EXPECT_EQ(list().as_array().size(), 3u);
}

TEST_F(CalibreLibrary, BookPathsOutsideTheLibraryGiveNoCover) {
  auto c = make_catalogue();
  // Both paths leave the library, one by climbing out and one by being absolute. Joined to the
  // library folder without a check, they would let a catalogue name files anywhere on the disk.
  add_book(c, 1, "Escape", "../outside", {}, {});
  add_book(c, 2, "Rooted", "/etc", {}, {});
  test::write_file(home_ / "outside/cover.jpg", "secret");
  // A cover, or a whole book folder, that is a link out of the library is no cover either.
  add_book(c, 3, "Linked", "Ann/Linked (3)", {}, {});
  add_book(c, 4, "Folder", "Ann/Folder (4)", {}, {});
  fs::create_symlink(home_ / "outside/cover.jpg", library() / "Ann/Linked (3)/cover.jpg");
  // add_book() has already made a real folder here, and a link cannot be created over it. It is
  // still empty, so a plain remove is enough.
  fs::remove(library() / "Ann/Folder (4)");
  fs::create_directory_symlink(home_ / "outside", library() / "Ann/Folder (4)");
  const json::Value books = list();
  ASSERT_EQ(books.as_array().size(), 4u);
  for (const auto& book : books.as_array()) EXPECT_TRUE(book.find("cover_data_url")->is_null());

  // Two dots are refused when they form a whole path component, with the backslash also counting
  // as a separator. They are accepted inside a name, so "a..b/c" passes and "a\..\b" does not.
  // Drive letters, absolute paths and the empty path are refused too.
  for (auto [path, inside] : {std::pair{"Ann/Book (1)", true}, {"..", false}, {"a/../../b", false}, {"/abs", false},
                              {"C:/x", false}, {"a\\..\\b", false}, {"", false}, {"a..b/c", true}}) {
    EXPECT_EQ(k::is_library_relative_path(path), inside) << path;
  }
}

TEST_F(CalibreLibrary, ACoverAboveTheCapOrNotAnImageIsPassedOver) {
  const fs::path thumbs = root_.path() / "thumbs";
  std::string big = test::cover_image("jpeg", 40, 60);
  // Zero bytes are appended to a valid JPEG until it is one byte over the cap, so its size is the
  // only reason to pass it over.
  big.resize(k::max_cover_bytes + 1, '\0');
  test::write_file(library() / "Big/cover.jpg", big);
  test::write_file(library() / "Big/cover.jpeg", "a text file under an image's name");
  test::write_file(library() / "Big/cover.png", test::cover_image("png", 30, 20));
  auto cover = k::calibre_cover_data_url(library(), "Big", thumbs);
  ASSERT_TRUE(cover.has_value());
  // The candidates are tried as jpg, jpeg and png, and a rejected one leads on to the next. The
  // size 30 x 20 belongs to the PNG alone and so identifies it.
  EXPECT_EQ(test::image_size(test::data_url_bytes(*cover)), std::make_pair(30, 20));
  test::write_file(library() / "None/cover.jpg", "GIF89a not what its name says");
  EXPECT_FALSE(k::calibre_cover_data_url(library(), "None", thumbs).has_value());
}

TEST_F(CalibreLibrary, ARebuildReusesTheThumbnailsOfUnchangedCovers) {
  auto c = make_catalogue();
  add_book(c, 1, "One", "A/One (1)", {"Ann"}, {"EPUB"});
  add_book(c, 2, "Two", "A/Two (2)", {"Ann"}, {"EPUB"});
  test::write_file(library() / "A/One (1)/cover.jpg", test::cover_image("jpeg", 600, 900, false, 90, 1));
  test::write_file(library() / "A/Two (2)/cover.jpg", test::cover_image("jpeg", 600, 900, false, 90, 2));
  const json::Value first = list();
  const fs::path thumbs = project_dir(project_) / "knowledge_covers";
  // Counts the files in the project's thumbnail folder. One is kept per distinct cover, so the
  // number shows whether a rebuild made new ones.
  auto count = [&] { return std::distance(fs::directory_iterator(thumbs), fs::directory_iterator()); };
  EXPECT_EQ(count(), 2);

  // A thumbnail kept from before is what the rebuild answers: marked here, it comes back marked.
  const std::string marker = test::cover_image("jpeg", 8, 8);
  for (const auto& entry : fs::directory_iterator(thumbs)) test::write_file(entry.path(), marker);
  add_book(c, 3, "Three", "A/Three (3)", {}, {});
  touch_catalogue(5);
  const json::Value second = list();
  ASSERT_EQ(second.as_array().size(), 3u);
  // In title order the first book is still "One", since "Three" sorts between "One" and "Two". Its
  // answer has changed to the marker although its cover file has not, so it was read from the kept
  // thumbnail.
  EXPECT_NE(*second.as_array()[0].find("cover_data_url"), *first.as_array()[0].find("cover_data_url"));
  EXPECT_EQ(test::data_url_bytes(second.as_array()[0].find("cover_data_url")->as_string()), marker);
  EXPECT_EQ(count(), 2);

  // A cover that calibre replaced is thumbnailed anew.
  test::write_file(library() / "A/Two (2)/cover.jpg", test::cover_image("jpeg", 300, 200, false, 90, 7));
  touch_catalogue(10);
  const json::Value third = list();
  // The replaced cover gets a thumbnail under a new name, and the old file stays where it is, so
  // two become three.
  EXPECT_EQ(count(), 3);
  const json::Value* two = nullptr;
  for (const auto& b : third.as_array()) {
    if (b.find("title")->as_string() == "Two") two = &b;
  }
  ASSERT_TRUE(two);
  // 300 x 200 shrinks by 192/300 to 192 x 128. The marker would have given 8 x 8.
  EXPECT_EQ(test::image_size(test::data_url_bytes(two->find("cover_data_url")->as_string())), std::make_pair(192, 128));
}

TEST_F(CalibreLibrary, ASelectionResolvesByBookIdAfterCalibreRewroteItsCatalogue) {
  auto c = make_catalogue();
  add_book(c, 4, "Stable", "S/Stable (4)", {"Ann"}, {"EPUB"});
  list();
  add_book(c, 5, "Other", "O/Other (5)", {}, {});
  touch_catalogue(3);
  // The second listing replaces the cached rows with ones under a new fingerprint. The book must
  // still be found afterwards, so a selection may depend on the book id but not on the fingerprint
  // it was made under.
  list();
  auto found = k::resolve_calibre_book(project_, 4);
  ASSERT_TRUE(found.ok()) << found.error().text;
  EXPECT_EQ(found->book_folder, library() / "S/Stable (4)");
  EXPECT_EQ(found->title, "Stable");
  // An id that the cache does not hold is an error, not an empty book.
  EXPECT_FALSE(k::resolve_calibre_book(project_, 99).ok());
}

// A library made by calibre itself, where calibre is installed.
TEST_F(CalibreLibrary, ReadsALibraryMadeByCalibredb) {
  // The shell's "command -v" ends with a non-zero status when the program is not found. The test
  // is then skipped with a message, so its absence does not count as a pass.
  if (std::system("command -v calibredb >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "calibredb is not installed: the library made by calibre is not tested here";
  }
  fs::create_directories(library());
  const fs::path book = root_.path() / "Some Book.txt";
  test::write_file(book, "Hello from a text book.");
  // The library folder and the book's file name both contain spaces, hence the quotes around the
  // paths.
  const std::string command = "calibredb add --with-library \"" + library().string() + "\" --authors \"Ann Author\" \"" +
                              book.string() + "\" >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const json::Value books = list();
  ASSERT_EQ(books.as_array().size(), 1u);
  EXPECT_EQ(books.as_array()[0].find("authors")->as_string(), "Ann Author");
  EXPECT_EQ(json::write_compact(*books.as_array()[0].find("formats")), R"(["txt"])");
}

}  // namespace
}  // namespace vl
