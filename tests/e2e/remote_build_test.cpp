// A pack build of remote and library items through varnelith-invoke: Google Drive and Microsoft
// Graph answered by a fake peer that also serves a web page, a calibre library and an Adobe
// Digital Editions folder built here. Checks the documents, their sections and labels, the one
// failed download and the empty temporary folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/docx_builder.hpp"
#include "support/epub_builder.hpp"
#include "support/temp_files.hpp"
#include "support/zip_fixture.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/database.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::count_of;
using test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using test::q;


// Fixture shared by the tests below. It signs in both accounts, points the Drive and Graph
// endpoints at one fake server, and gives helpers that build libraries under the home folder and
// call invoke commands. A test writes its sources, creates a project, lists the libraries to learn
// their keys, selects those keys with update_project, and then builds. What one command leaves for
// the next lives on disk under the test's own folders, so the order of calls matters.
class RemoteBuildE2e : public test::InvokeAccountStoreTest {
 protected:
  // The base sets up first, as signing in needs its account store. A fatal failure inside a helper
  // only leaves that helper, so the macro carries it up here; googletest then skips the test body
  // instead of running it without accounts.
  void SetUp() override {
    InvokeAccountStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(sign_in_both("Files.Read"));
  }
  // Environment of every invoke call. Drive and Graph get the same base URL, so a single server
  // answers both and tells them apart by path alone: /drive/v3 for one, /v1.0 for the other.
  std::map<std::string, std::string> child_env() const {
    return {{"APPDATA", app_data_.string()},
            {"HOME", home().string()},
            {"VARNELITH_TEST_ENDPOINTS",
             R"({"drive":")" + server_.base_url() + R"(","graph":")" + server_.base_url() + R"("})"}};
  }
  // Runs one command with its JSON arguments and returns the captured output. Each build is
  // followed by a check over the whole pack library, so a test that builds several times has its
  // references checked after each build, not just at the end.
  test::InvokeRun run(const std::string& name, const std::string& args) {
    test::InvokeRun r = test::run_invoke_with_env(child_env(), name, args, root_.path() / "stderr.txt");
    if (name == "varnelith_project") test::expect_every_pack_ref_held(home() / "Documents" / "Varnelith Library");
    return r;
  }
  // Unwraps the reply of a command. Setup steps go through it too, with the value dropped.
  json::Value ok(const test::InvokeRun& r) { return test::reply_value(r); }
  // A new project of this name; its id.
  std::string new_project(const std::string& name) {
    // With a null root path the project has no folder of its own to scan, so a build has just what
    // the test later puts in selected_paths.
    return ok(run("create_project", R"({"name":)" + q(name) + R"(,"rootPath":null,"rootType":"folder"})"))
        .find("project_id")
        ->as_string();
  }
  // A protected book (it carries rights) in Adobe Digital Editions' folder.
  void write_locked_book() {
    namespace e = test::epub;
    // The chapter is left as plain, readable text and only the rights entry added below marks the
    // book as protected. Were it converted by mistake, "Secret text." would show up in the pack,
    // which is what the tests look for.
    auto locked = e::book_parts(e::package_xml("<dc:title>Locked</dc:title><dc:creator>Cy Lock</dc:creator>",
                                               e::item("c1", "c1.xhtml"), e::itemref("c1")),
                                {{"OEBPS/c1.xhtml", e::xhtml("<p>Secret text.</p>")}});
    locked.push_back({"META-INF/rights.xml", "<rights/>"});
    test::write_zip(home() / "Documents" / "My Digital Editions" / "locked.epub", locked);
  }
  // Asks the project for its folder name instead of deriving it from the title, so the tests don't
  // depend on how that name is made. It runs load_project on every call, so the project must exist
  // already.
  fs::path pack_folder(const std::string& id) {
    const json::Value project = ok(run("load_project", R"({"projectId":)" + q(id) + "}"));
    return home() / "Documents" / "Varnelith Library" / project.find("internal_folder_name")->as_string();
  }

  // A calibre catalogue with one book stored as plain text.
  void write_calibre_library() {
    // The folders on disk must match the catalogue: books.path gives the folder, data.name the
    // file name, and the format its extension. Here 'Ann Navigator/Sea Charts (1)', 'Sea Charts'
    // and 'TXT' lead to Sea Charts.txt.
    const fs::path library = home() / "Calibre Library";
    fs::create_directories(library / "Ann Navigator" / "Sea Charts (1)");
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    // The book is catalogued in two formats, AZW3 and TXT, but only the text file is written
    // below. It must still be listed as one book, and the build must read the text.
    for (const char* sql :
         {"CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, sort TEXT, timestamp TIMESTAMP, "
          "pubdate TIMESTAMP, series_index REAL NOT NULL DEFAULT 1.0, author_sort TEXT, path TEXT NOT NULL, "
          "has_cover BOOL DEFAULT 0, last_modified TIMESTAMP)",
          "CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, link TEXT NOT NULL DEFAULT '')",
          "CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL)",
          "CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL, "
          "uncompressed_size INTEGER NOT NULL, name TEXT NOT NULL)",
          "INSERT INTO books (id, title, path) VALUES (1, 'Sea Charts', 'Ann Navigator/Sea Charts (1)')",
          "INSERT INTO authors (id, name) VALUES (1, 'Ann Navigator')",
          "INSERT INTO books_authors_link (book, author) VALUES (1, 1)",
          "INSERT INTO data (book, format, uncompressed_size, name) VALUES (1, 'AZW3', 1, 'Sea Charts')",
          "INSERT INTO data (book, format, uncompressed_size, name) VALUES (1, 'TXT', 1, 'Sea Charts')"}) {
      // The failing statement is printed, since the loop would otherwise not show which one it
      // was. ASSERT macros return from the function, which is why this helper returns void.
      ASSERT_TRUE(c->execute(sql).ok()) << sql;
    }
    test::write_file(library / "Ann Navigator" / "Sea Charts (1)" / "Sea Charts.txt",
                     "Chart the shoals before the spring tide.\n");
  }

  // A readable book in the same folder that write_locked_book uses. Its package names an author,
  // so title and author can both come from the book itself.
  void write_epub_library() {
    namespace e = test::epub;
    const std::string package = e::package_xml("<dc:title>Tide Book</dc:title><dc:creator>Ben Tidal</dc:creator>",
                                               e::item("c1", "c1.xhtml"), e::itemref("c1"));
    test::write_zip(
        home() / "Documents" / "My Digital Editions" / "tide.epub",
        e::book_parts(package, {{"OEBPS/c1.xhtml", e::xhtml("<h1>Neap</h1><p>Neap tides are gentle.</p>")}}));
  }

  // The body of the Drive export: a real Word file with one sentence. The zip helper writes to a
  // path, so the file is built in the temporary folder and read back as bytes for the reply.
  std::string docx_export() {
    namespace d = test::docx;
    const fs::path file = root_.path() / "plan.docx";
    test::write_zip(file, d::docx_parts(d::document(d::para(d::run("Moor the ferry at berth four.")))));
    return test::read_file(file);
  }

  // Registers the answers for every remote item. It must run before the build, which asks for
  // them; the web page is also served from here.
  void serve_remote_items() {
    server_.on("GET", "/drive/v3/files/doc1",
               Reply{200, R"({"id":"doc1","name":"Harbour Plan","mimeType":"application/vnd.google-apps.document",)"
                          R"("modifiedTime":"2024-05-01T10:00:00.000Z"})"});
    // The bytes are a Word file but the content type is a general one, so this reply's header
    // doesn't say what was exported.
    server_.on("GET", "/drive/v3/files/doc1/export", Reply{200, docx_export(), "application/octet-stream"});
    // One route answers two requests. The plain one returns the metadata, so the build learns the
    // name Broken.pdf; the one with alt=media in its query asks for the content and gets a 500.
    // The failure therefore comes after the name is known, and the warning can use it.
    server_.on("GET", "/drive/v3/files/bad1", [](const FakeHttpServer::Recorded& r) {
      if (r.target.find("alt=media") != std::string::npos) return Reply{500, "boom", "text/plain"};
      return Reply{200, R"({"id":"bad1","name":"Broken.pdf","mimeType":"application/pdf"})"};
    });
    // A folder has metadata but no content route: it can be selected, yet gives no document.
    server_.on("GET", "/drive/v3/files/dir1",
               Reply{200, R"({"id":"dir1","name":"Archive","mimeType":"application/vnd.google-apps.folder"})"});
    // The page id 1-pg!42 holds an exclamation mark, which is %21 when percent-encoded, so the
    // path ends in 1-pg%2142. The 42 belongs to the id, not to the escape.
    server_.on("GET", "/v1.0/me/onenote/pages/1-pg%2142",
               Reply{200, R"({"id":"1-pg!42","title":"Q3 Plan","lastModifiedDateTime":"2024-06-01T08:00:00Z"})"});
    server_.on(
        "GET", "/v1.0/me/onenote/pages/1-pg%2142/content",
        Reply{200, "<html><head><title>Q3 Plan</title></head><body><p>Dredge the channel in July.</p></body></html>",
              "text/html"});
    server_.on("GET", "/v1.0/me/drive/items/od1",
               Reply{200, R"({"id":"od1","name":"Minutes.txt","size":30,"lastModifiedDateTime":"2024-07-01T09:00:00Z",)"
                          R"("file":{"mimeType":"text/plain"}})"});
    server_.on("GET", "/v1.0/me/drive/items/od1/content",
               Reply{200, "The board approved the new crane.\n", "text/plain"});
    server_.on("GET", "/article",
               Reply{200,
                     "<html><head><title>Tide Tables</title></head><body><h1>Tides</h1>"
                     "<p>High water comes at noon.</p></body></html>",
                     "text/html"});
  }

  // Holds files that belong to the test itself, such as the captured stderr and the Word file,
  // apart from the home folder that the commands read.
  test::TempDir root_;
  // Must be alive for as long as commands run, since child_env hands out its address. It also
  // records the requests it got, which the first test reads back.
  FakeHttpServer server_;
};

// Eight items are selected: three cloud files or pages that convert, one download that fails, one
// folder, and a web page and two books. That makes six documents, three in files.md and three in
// knowledge.md, with one failure.
TEST_F(RemoteBuildE2e, EveryRemoteKindBecomesADocumentAndOneFailedDownloadIsCounted) {
  serve_remote_items();
  write_calibre_library();
  write_epub_library();
  const std::string id = new_project("Harbour");
  const std::string args = R"({"projectId":)" + q(id) + "}";
  // A web source is registered before it can be selected, because its key is made from the id in
  // this reply.
  const json::Value web = ok(run("upsert_online_source",
                                 R"({"projectId":)" + q(id) + R"(,"url":)" + q(server_.base_url() + "/article") + "}"));
  // The listings come before the selection, as the book keys need the library fingerprint, and for
  // the epub its id, which only the replies give.
  const json::Value calibre = ok(run("list_calibre_books", args));
  const json::Value epubs = ok(run("list_epub_books", args));
  // One entry, although the catalogue has two format rows for the book. The size is asserted
  // because the first element is read next.
  ASSERT_EQ(calibre.as_array().size(), 1u);
  ASSERT_EQ(epubs.as_array().size(), 1u);
  const std::string web_key = "web://" + web.find("id")->as_string();
  // The last part of the key is calibre's own book id, 1 in the INSERT above, not a position in
  // the list.
  const std::string calibre_key = "calibre://" + calibre.as_array()[0].find("library_fingerprint")->as_string() + "/1";
  const std::string epub_key = "epub://" + epubs.as_array()[0].find("library_fingerprint")->as_string() + "/" +
                               epubs.as_array()[0].find("epub_id")->as_string();
  // Kept in a variable because the same key is needed again to look up the page's stem after the
  // build.
  const std::string onenote = utils::onenote_page_uri("m1", "1-pg!42");
  // The order is part of the test: the progress events further down are compared with it item by
  // item.
  const std::vector<std::string> selected = {"cloud://google/g1/doc1",
                                             "cloud://google/g1/bad1",
                                             "cloud://google/g1/dir1",
                                             onenote,
                                             "cloud://microsoft/m1/od1",
                                             web_key,
                                             calibre_key,
                                             epub_key};
  std::string list;
  // The comma is put before each item but the first, so the eight quoted keys are joined by seven
  // commas and the JSON array stays valid.
  for (const auto& p : selected) list += (list.empty() ? "" : ",") + q(p);
  ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));

  const test::InvokeRun built =
      run("varnelith_project", R"({"projectId":)" + q(id) + R"(,"enableSummaries":false,"forceFull":false})");
  // A failed download doesn't fail the whole build: the command still replies with an object.
  EXPECT_TRUE(ok(built).is_object()) << built.out << built.err;

  // The one failed download: its line, the count, and the summary of the stage.
  EXPECT_NE(built.err.find("[WARN] [varnelith] Failed to download Google Drive file Broken.pdf: Download Drive file "
                           "failed: 500 Internal Server Error - boom\n"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("[WARN] 1 file(s) could not be converted. Check logs for details.\n"), std::string::npos)
      << built.err;
  // The raw string needs its own delimiter x, because the text holds a closing bracket followed by
  // a quote after "failed", which would end a plain one. Six is the eight selected items less the
  // failed download and the folder, which counts neither as converted nor as failed.
  EXPECT_NE(built.out.find(R"x("message":"Converted 6 files (1 failed)","stage":"finalizing")x"), std::string::npos)
      << built.out;
  // Exactly one such line, so no other item, the folder included, was reported as a failure.
  EXPECT_EQ(count_of(built.err, "[varnelith] Failed"), 1u) << built.err;

  // Every item in selection order on the progress channel, the folder included.
  std::vector<std::string> file_events;
  // Standard output mixes events with the reply, so each line is parsed alone and whatever isn't a
  // progress-file event is passed over. Events without a file_type are skipped as well. The rest
  // become "name|type|number" strings, which compare and print easily.
  for (const std::string& line : lines_of(built.out)) {
    auto parsed = json::parse(line);
    if (!parsed.ok() || parsed->find("event") == nullptr || parsed->find("event")->as_string() != "qv://progress-file")
      continue;
    const json::Value& payload = *parsed->find("payload");
    if (payload.find("file_type") == nullptr) continue;
    file_events.push_back(payload.find("file_name")->as_string() + "|" + payload.find("file_type")->as_string() + "|" +
                          json::write_compact(*payload.find("current")));
  }
  // The counter runs over all selected items, so the failed file and the folder take numbers 2 and
  // 3. The web page is still called "Web source" at this point, though its document is later
  // labelled with the page's title.
  EXPECT_EQ(file_events, (std::vector<std::string>{"Harbour Plan|cloud|1", "Broken.pdf|cloud|2", "Archive|cloud|3",
                                                   "q3-plan.html|cloud|4", "Minutes.txt|cloud|5", "Web source|url|6",
                                                   "Sea Charts|book|7", "Tide Book|epub|8"}));

  // The Drive document was exported as a Word file.
  const auto exports = server_.requests_to("/drive/v3/files/doc1/export");
  // Asserted, not just expected, since element 0 is read next. The count also shows that the
  // document was exported once and not fetched again.
  ASSERT_EQ(exports.size(), 1u);
  // The slash in the MIME type must be encoded as %2F to stand inside the query.
  EXPECT_EQ(exports[0].target,
            "/drive/v3/files/doc1/export?mimeType=" +
                std::string("application%2Fvnd.openxmlformats-officedocument.wordprocessingml.document"));
  // Both services share one server, so only the header shows whose token was sent: "ga" has to go
  // with Drive requests and "ma" with Graph ones.
  EXPECT_EQ(exports[0].header("Authorization"), "Bearer ga");
  EXPECT_EQ(server_.requests_to("/v1.0/me/onenote/pages/1-pg%2142/content")[0].header("Authorization"), "Bearer ma");

  const fs::path pack = pack_folder(id);
  // Cloud files and pages are gathered in files.md, while web pages and books go to knowledge.md.
  // The checks below look for each text in the one it belongs to.
  const std::string files = test::read_file(pack / "combined" / "files.md");
  const std::string knowledge = test::read_file(pack / "combined" / "knowledge.md");
  for (const char* text :
       {"Moor the ferry at berth four.", "Dredge the channel in July.", "The board approved the new crane."}) {
    EXPECT_NE(files.find(text), std::string::npos) << text << "\n" << files;
  }
  for (const char* text :
       {"High water comes at noon.", "Chart the shoals before the spring tide.", "Neap tides are gentle."}) {
    EXPECT_NE(knowledge.find(text), std::string::npos) << text << "\n" << knowledge;
  }
  // Each document is one section under its label.
  EXPECT_EQ(count_of(files, "<!-- ctx:"), count_of(files, "<!-- /ctx:")) << files;
  for (const char* label : {"Harbour Plan", "q3-plan.html", "Minutes.txt"}) {
    EXPECT_NE(files.find(label), std::string::npos) << label;
  }
  for (const char* label :
       {"Web: Tide Tables", "Book: Sea Charts \u2014 Ann Navigator", "Book: Tide Book \u2014 Ben Tidal"}) {
    EXPECT_NE(knowledge.find(label), std::string::npos) << label << "\n" << knowledge;
  }

  // Individual documents by stem, with the front matter of their kind.
  const json::Value project = ok(run("load_project", args));
  // Maps the key of a selected item to the stem of its file in the individual folder, without the
  // extension.
  const json::Value& stems = *project.find("output_filenames");
  // Reads an item's own document through its stored stem. A missing stem is recorded as a failure
  // and gives empty text, so the test goes on and the later checks fail too instead of following a
  // null pointer.
  auto individual = [&](const std::string& key) {
    const json::Value* stem = stems.find(key);
    EXPECT_NE(stem, nullptr) << key;
    return stem ? test::read_file(pack / "individual" / (stem->as_string() + ".md")) : std::string();
  };
  // A missing stem becomes an empty string, so the comparison below fails with a readable message.
  auto stem_of = [&](const std::string& key) {
    return std::string(stems.find(key) ? stems.find(key)->string_or("") : "");
  };
  EXPECT_EQ(stem_of("cloud://google/g1/doc1"), "harbour-plan");
  // The stem comes from the name q3-plan.html, with the dot turned into a dash, and not from the
  // page title alone.
  EXPECT_EQ(stem_of(onenote), "q3-plan-html");
  const std::string drive_doc = individual("cloud://google/g1/doc1");
  EXPECT_NE(drive_doc.find("cloud://google/g1/doc1"), std::string::npos) << drive_doc;
  // Books and pages keep no file record, so their stems are not stored; their documents are
  // named by title (and authors).
  const std::string book_doc = test::read_file(pack / "individual" / "sea-charts-ann-navigator.md");
  EXPECT_NE(book_doc.find("type: \"book\""), std::string::npos) << book_doc;
  EXPECT_NE(book_doc.find("Ann Navigator"), std::string::npos) << book_doc;
  EXPECT_NE(test::read_file(pack / "individual" / "tide-book-ben-tidal.md").find("Ben Tidal"), std::string::npos);
  EXPECT_NE(test::read_file(pack / "individual" / "tide-tables.md").find("High water comes at noon."), std::string::npos);
  // The failed download has no document, so no stem may be stored for it.
  EXPECT_EQ(stems.find("cloud://google/g1/bad1"), nullptr);
  // Items with a modification time are remembered for the next build.
  const json::Value* modified = project.find("file_modified_timestamps")->find("cloud://microsoft/m1/od1");
  // The time is kept exactly as Graph sent it, as text, with no change of format or zone.
  EXPECT_EQ(modified ? modified->string_or("") : "", "2024-07-01T09:00:00Z");

  // Documents carry the names their owners gave them, never the download's temporary name.
  EXPECT_NE(drive_doc.find("Harbour Plan"), std::string::npos) << drive_doc;
  for (const std::string* text : {&files, &knowledge, &drive_doc}) {
    for (const char* temporary : {"cloud_google", "cloud_microsoft", "item-", "_g1_", "_m1_"}) {
      EXPECT_EQ(text->find(temporary), std::string::npos) << temporary << "\n" << *text;
    }
  }

  // The build leaves the folder in place and removes what was in it. Its existence is asserted
  // first because is_empty throws for a path that doesn't exist.
  ASSERT_TRUE(fs::is_directory(pack / "tmp"));
  EXPECT_TRUE(fs::is_empty(pack / "tmp"));
}

// A book is read with what its library knows: the library's authors when its own package names
// none, and a protected book is a conversion failure, never a converted book.
TEST_F(RemoteBuildE2e, BooksTakeTheLibrarysAuthorsAndProtectedOnesAreFailures) {
  namespace e = test::epub;
  const fs::path library = home() / "Calibre Library";
  const fs::path book_folder = library / "Ann Navigator" / "Sea Charts (1)";
  fs::create_directories(book_folder);
  {
    // The inner block ends the connection before any command opens the same catalogue.
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    // A leaner catalogue than the one in write_calibre_library: no sort, series or cover columns,
    // so listing has to manage without them. The author stands only in the linked tables, as the
    // package written below has no creator.
    for (const char* sql :
         {"CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, pubdate TIMESTAMP, path TEXT NOT NULL)",
          "CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
          "CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL)",
          "CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL, "
          "uncompressed_size INTEGER NOT NULL, name TEXT NOT NULL)",
          "INSERT INTO books (id, title, pubdate, path) VALUES (1, 'Sea Charts', '0101-01-01 00:00:00+00:00', "
          "'Ann Navigator/Sea Charts (1)')",
          "INSERT INTO authors (id, name) VALUES (1, 'Ann Navigator')",
          "INSERT INTO books_authors_link (book, author) VALUES (1, 1)",
          "INSERT INTO data (book, format, uncompressed_size, name) VALUES (1, 'EPUB', 1, 'Sea Charts')"}) {
      ASSERT_TRUE(c->execute(sql).ok()) << sql;
    }
  }
  // The package names no author.
  test::write_zip(book_folder / "Sea Charts.epub",
                  e::book_parts(e::package_xml("<dc:title>Sea Charts</dc:title>", e::item("c1", "c1.xhtml"),
                                               e::itemref("c1")),
                                {{"OEBPS/c1.xhtml", e::xhtml("<p>Chart the shoals.</p>")}}));
  write_locked_book();

  const std::string id = new_project("Shelf");
  const std::string args = R"({"projectId":)" + q(id) + "}";
  const json::Value calibre = ok(run("list_calibre_books", args));
  const json::Value epubs = ok(run("list_epub_books", args));
  ASSERT_EQ(calibre.as_array().size(), 1u);
  // The protected book is listed like any other; its protection matters only when the build tries
  // to read it.
  ASSERT_EQ(epubs.as_array().size(), 1u);
  EXPECT_TRUE(calibre.as_array()[0].find("pubdate")->is_null());  // calibre's "unknown" date
  const std::string calibre_key = "calibre://" + calibre.as_array()[0].find("library_fingerprint")->as_string() + "/1";
  const std::string epub_key = "epub://" + epubs.as_array()[0].find("library_fingerprint")->as_string() + "/" +
                               epubs.as_array()[0].find("epub_id")->as_string();
  // Both books are selected, so that one converts while the other fails in the same build.
  ok(run("update_project",
         R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + q(calibre_key) + "," + q(epub_key) + "]}}"));
  const test::InvokeRun built = run("varnelith_project", args);
  EXPECT_TRUE(ok(built).is_object()) << built.out << built.err;

  const std::string knowledge = test::read_file(pack_folder(id) / "combined" / "knowledge.md");
  // The text runs on to the next field on purpose: a match means the author field holds this one
  // name and nothing after it.
  EXPECT_NE(knowledge.find("**Author:** Ann Navigator **Language:**"), std::string::npos) << knowledge;
  EXPECT_EQ(knowledge.find("**Author:** Unknown"), std::string::npos) << knowledge;
  EXPECT_NE(knowledge.find("Chart the shoals."), std::string::npos);
  // The protected book: listed under the conversion failures, its text never in the pack.
  const std::size_t failures = knowledge.find("## Conversion failures");
  // Asserted because the position is the starting point of the next search.
  ASSERT_NE(failures, std::string::npos) << knowledge;
  // Searching from the heading onwards makes sure that the key stands in the failure list and not
  // merely somewhere earlier in the document.
  EXPECT_NE(knowledge.find("### " + epub_key, failures), std::string::npos) << knowledge;
  EXPECT_EQ(knowledge.find("Secret text."), std::string::npos);
  // The match stops after the colon, so the wording of the reason is left open.
  EXPECT_NE(built.err.find("[varnelith] Failed to convert epub book Locked: "), std::string::npos) << built.err;
}

// A protected book read through an override: once the override is cleared, or its file deleted,
// the book has its own file again, and nothing of the override's text stays under its title, in
// a build or a full one.
TEST_F(RemoteBuildE2e, ABookWhoseOverrideIsGoneIsReadFromItsOwnFileAgain) {
  write_locked_book();
  const std::string id = new_project("Shelf");
  const std::string args = R"({"projectId":)" + q(id) + "}";
  const json::Value epubs = ok(run("list_epub_books", args));
  ASSERT_EQ(epubs.as_array().size(), 1u);
  const std::string epub_key = "epub://" + epubs.as_array()[0].find("library_fingerprint")->as_string() + "/" +
                               epubs.as_array()[0].find("epub_id")->as_string();
  // A note beside the book, so that a build whose book fails still converts something.
  const fs::path note = home() / "Shelf" / "note.txt";
  test::write_file(note, "Shelve the atlases flat.\n");
  ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + q(epub_key) + "," +
                               q(note.string()) + "]}}"));
  const fs::path readable = home() / "readable copy.txt";
  // The pack folder is looked up once; all builds below write to this same path.
  const fs::path knowledge = pack_folder(id) / "combined" / "knowledge.md";

  // Two ways to lose an override. In the first round the setting is removed and the file stays; in
  // the second the setting stays and the file is removed. Each round sets the override anew, so
  // the second doesn't depend on what the first left.
  for (const bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "override file deleted" : "override cleared");
    // Written before the override is set, so that the path given to the command names an existing
    // file.
    test::write_file(readable, "The unlocked copy of the locked book.\n");
    ok(run("set_epub_override", R"({"projectId":)" + q(id) + R"(,"epubUri":)" + q(epub_key) +
                                    R"(,"overrideFilePath":)" + q(readable.string()) + "}"));
    ASSERT_TRUE(ok(run("varnelith_project", args)).is_object());
    // The override's text must be in the pack first; otherwise its absence later would prove
    // nothing.
    ASSERT_NE(test::read_file(knowledge).find("The unlocked copy of the locked book."), std::string::npos);
    if (deleted) {
      fs::remove(readable);
    } else {
      EXPECT_EQ(json::write_compact(ok(run("clear_epub_override",
                                           R"({"projectId":)" + q(id) + R"(,"epubUri":)" + q(epub_key) + "}"))),
                "true");
    }
    // The ordinary build goes first, as it meets the pack that still holds the override's text.
    // After a full build, that case would no longer be tested.
    for (const bool full : {false, true}) {
      SCOPED_TRACE(full ? "full build" : "build");
      const test::InvokeRun built = run("varnelith_project", R"({"projectId":)" + q(id) + R"(,"forceFull":)" +
                                                                 (full ? "true" : "false") + "}");
      EXPECT_TRUE(test::reply_value(built).is_object()) << built.out << built.err;
      const std::string text = test::read_file(knowledge);
      EXPECT_EQ(text.find("The unlocked copy of the locked book."), std::string::npos) << text;
      // Losing the override must not bring out the text of the protected book either.
      EXPECT_EQ(text.find("Secret text."), std::string::npos);
      // The book's own file was read: it fails as the protected book it is.
      EXPECT_NE(built.err.find("[varnelith] Failed to convert epub book Locked: "), std::string::npos) << built.err;
      // If the heading is missing, the inner find gives npos, and a search starting there finds
      // nothing, so the check fails as it should.
      EXPECT_NE(text.find("### " + epub_key, text.find("## Conversion failures")), std::string::npos) << text;
      // Keeping an earlier document is right for a book that has gone from its library, but here
      // that document would be the override's text, so the build must not say it kept one.
      EXPECT_EQ(built.out.find("the document of the last build is kept"), std::string::npos) << built.out;
    }
  }
}

// calibre changed its catalogue (a date edited, a book removed) and the library was listed again:
// every cached row now stands under a new fingerprint. The selected books are found again by
// calibre's id and what was listed of them; the removed one fails alone, keeping its earlier
// document, and local files build.
TEST_F(RemoteBuildE2e, ABookWhoseCacheRowIsGoneIsLookedUpInTheLibraryAgain) {
  write_calibre_library();
  const fs::path library = home() / "Calibre Library";
  {
    // Opened without the create mode, since the catalogue was just made. The second book shares
    // author 1, so only its own row, link and format are added.
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write);
    ASSERT_TRUE(c.ok());
    for (const char* sql :
         {"INSERT INTO books (id, title, path) VALUES (2, 'Tide Notes', 'Ann Navigator/Tide Notes (2)')",
          "INSERT INTO books_authors_link (book, author) VALUES (2, 1)",
          "INSERT INTO data (book, format, uncompressed_size, name) VALUES (2, 'TXT', 1, 'Tide Notes')"}) {
      ASSERT_TRUE(c->execute(sql).ok()) << sql;
    }
  }
  test::write_file(library / "Ann Navigator" / "Tide Notes (2)" / "Tide Notes.txt", "Neap tides are gentle.\n");
  const fs::path local = home() / "log.txt";
  test::write_file(local, "Logged the soundings.\n");

  const std::string id = new_project("Shelf");
  const std::string args = R"({"projectId":)" + q(id) + "}";
  const json::Value listed = ok(run("list_calibre_books", args));
  ASSERT_EQ(listed.as_array().size(), 2u);
  // Both books come from one library, so the fingerprint of the first entry serves for both keys.
  const std::string old_print = listed.as_array()[0].find("library_fingerprint")->as_string();
  const std::string sea = "calibre://" + old_print + "/1";
  const std::string tide = "calibre://" + old_print + "/2";
  ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + q(local.string()) + "," +
                               q(sea) + "," + q(tide) + "]}}"));
  const json::Value first = ok(run("varnelith_project", args));
  ASSERT_TRUE(first.is_object());
  // The local file and both books. This first build is also what gives the second book an earlier
  // document to keep.
  EXPECT_EQ(json::write_compact(*first.find("converted")), "3");

  // calibre edits the catalogue: a new date for one book, the other removed; listed again.
  {
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("UPDATE books SET pubdate = '2020-01-01 00:00:00+00:00' WHERE id = 1").ok());
    // Only the books row goes. The link and format rows of book 2 and its text file on disk all
    // stay, so the build must take the catalogue's word that the book is gone and not read the
    // leftover file.
    ASSERT_TRUE(c->execute("DELETE FROM books WHERE id = 2").ok());
  }
  // Moves the catalogue's time clearly forward, so the change shows even where file times are
  // coarse and the edits fall close to the first listing.
  fs::last_write_time(library / "metadata.db", fs::file_time_type::clock::now() + std::chrono::seconds(5));
  const json::Value relisted = ok(run("list_calibre_books", args));
  ASSERT_EQ(relisted.as_array().size(), 1u);
  // The rest of the test depends on this: the project still selects the keys with the old
  // fingerprint, which the new listing no longer uses.
  ASSERT_NE(relisted.as_array()[0].find("library_fingerprint")->as_string(), old_print);
  // New text in the local file shows below that the build went on past the failed book.
  test::write_file(local, "Logged the soundings twice.\n");

  const test::InvokeRun second = run("varnelith_project", args);
  const json::Value outcome = ok(second);
  ASSERT_TRUE(outcome.is_object()) << second.out << second.err;
  // Three items are selected and the removed book fails, which leaves the local file and the book
  // whose date was edited.
  EXPECT_EQ(json::write_compact(*outcome.find("converted")), "2");
  EXPECT_EQ(json::write_compact(*outcome.find("failures")),
            R"([{"kept_earlier":true,"key":)" + q(tide) +
                // Named as it was listed: the library no longer knows it.
                R"(,"name":"Book: Tide Notes )" "\u2014" R"( Ann Navigator","reason":"the book is no longer in the calibre library",)"
                R"("removed_at_source":false}])");
  EXPECT_NE(second.err.find("[WARN] [varnelith] calibre book 2: the book is no longer in the calibre library\n"),
            std::string::npos)
      << second.err;
  // A missing cache row is an expected case and must not surface as an error in reading the cache.
  EXPECT_EQ(second.out.find("Failed to read calibre_books cache"), std::string::npos) << second.out;
  const std::string knowledge = test::read_file(pack_folder(id) / "combined" / "knowledge.md");
  // Exactly once: the book is found under the new fingerprint, but its text must not appear a
  // second time for the old one.
  EXPECT_EQ(count_of(knowledge, "Chart the shoals before the spring tide."), 1u) << knowledge;
  EXPECT_NE(knowledge.find("Neap tides are gentle."), std::string::npos) << knowledge;  // the earlier document
  EXPECT_NE(test::read_file(pack_folder(id) / "combined" / "files.md").find("Logged the soundings twice."),
            std::string::npos);
}

// The "Calibre Library" folder now holds another library, whose book 1 is another book: the old
// selection is not filled with it, whether the library was listed again or not.
TEST_F(RemoteBuildE2e, ABookOfAReplacedLibraryIsNoLongerInTheLibrary) {
  write_calibre_library();
  const fs::path library = home() / "Calibre Library";
  const std::string id = new_project("Shelf");
  const std::string args = R"({"projectId":)" + q(id) + "}";
  const json::Value listed = ok(run("list_calibre_books", args));
  ASSERT_EQ(listed.as_array().size(), 1u);
  const std::string sea = "calibre://" + listed.as_array()[0].find("library_fingerprint")->as_string() + "/1";
  const fs::path local = home() / "log.txt";
  // A local file beside the book, so the build still has something to convert when the book fails.
  test::write_file(local, "Logged the soundings.\n");
  ok(run("update_project", R"({"projectId":)" + q(id) + R"(,"updates":{"selected_paths":[)" + q(local.string()) + "," +
                               q(sea) + "]}}"));

  // Another library takes the folder's place; its book 1 is someone else's.
  fs::remove_all(library);
  fs::create_directories(library / "Bo Other" / "Ledger (1)");
  {
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    // The new library reuses id 1 for a book with another title, author and folder. A lookup by id
    // alone would accept it, so the test shows that what was listed of the old book is compared as
    // well.
    for (const char* sql :
         {"CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT NOT NULL, pubdate TIMESTAMP, path TEXT NOT NULL)",
          "CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL)",
          "CREATE TABLE books_authors_link (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, author INTEGER NOT NULL)",
          "CREATE TABLE data (id INTEGER PRIMARY KEY, book INTEGER NOT NULL, format TEXT NOT NULL, name TEXT NOT NULL)",
          "INSERT INTO books (id, title, path) VALUES (1, 'Ledger', 'Bo Other/Ledger (1)')",
          "INSERT INTO authors (id, name) VALUES (1, 'Bo Other')", "INSERT INTO books_authors_link (book, author) VALUES (1, 1)",
          "INSERT INTO data (book, format, name) VALUES (1, 'TXT', 'Ledger')"}) {
      ASSERT_TRUE(c->execute(sql).ok()) << sql;
    }
  }
  test::write_file(library / "Bo Other" / "Ledger (1)" / "Ledger.txt", "Private accounts of another reader.\n");
  // As above, the later time makes the replaced catalogue differ from the one that was listed.
  fs::last_write_time(library / "metadata.db", fs::file_time_type::clock::now() + std::chrono::seconds(5));

  // The round without a new listing must come first: once the library has been listed again, that
  // state can't be had back in this loop.
  for (const bool listed_again : {false, true}) {
    SCOPED_TRACE(listed_again ? "listed again" : "not listed again");
    if (listed_again) {
      ASSERT_EQ(ok(run("list_calibre_books", args)).as_array().size(), 1u);
    }
    const test::InvokeRun built = run("varnelith_project", args);
    const json::Value outcome = ok(built);
    ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
    // Both rounds must end with the same reason, whichever way the build finds out that the book
    // is not there.
    EXPECT_NE(built.err.find("[WARN] [varnelith] calibre book 1: the book is no longer in the calibre library\n"),
              std::string::npos)
        << built.err;
    // Walks the whole pack folder, not just the combined documents, so the other reader's text
    // can't hide in an individual document or any other file the build left.
    for (const auto& entry : fs::recursive_directory_iterator(pack_folder(id))) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(test::read_file(entry.path()).find("Private accounts"), std::string::npos) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace vl
