// What a build answers when items fail, through varnelith-invoke against fake Gmail, Drive and
// Graph peers: an item that cannot be fetched keeps the document of the last build and is named in
// the outcome; a build that converts nothing ends in error with the pack still whole; two builds of
// one project in two processes; project edits and deletion while a build runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/epub_builder.hpp"
#include "support/temp_files.hpp"
#include "support/zip_fixture.hpp"
#include "utils/base64.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using test::q;
using namespace std::chrono_literals;

constexpr const char* gmail_root = "/gmail/v1/users/me";
// The last part of each address is the id the fake peer serves: t1 under the Gmail threads path,
// d1 under the Drive files path, od1 under the Graph items path. The middle part is the account,
// g1 or m1, signed in by SetUp.
const std::string thread_uri = "email-thread://google/g1/t1";
const std::string drive_uri = "cloud://google/g1/d1";
const std::string onedrive_uri = "cloud://microsoft/m1/od1";

// A count of the outcome, -1 when it is missing.
long long u(const json::Value* v) { return v ? std::stoll(json::write_compact(*v)) : -1; }

// Gmail carries message bodies in the URL-safe base64 alphabet, so a body in the standard alphabet
// would not stand for a real reply.
std::string b64url(const std::string& s) { return utils::base64_encode(s, utils::Base64Alphabet::url_safe); }

// A thread of one message. The id and subject are pasted into the JSON unescaped, so they must
// hold no quotes or backslashes; the body may hold anything, as it is encoded first.
std::string gmail_thread(const std::string& id, const std::string& subject, const std::string& body) {
  return R"({"id":")" + id + R"(","messages":[{"id":"m-)" + id + R"(","threadId":")" + id +
         R"(","internalDate":"1000","payload":{"mimeType":"text/plain","headers":[{"name":"Subject","value":")" +
         subject + R"("},{"name":"From","value":"Ada <ada@example.com>"}],"body":{"data":")" + b64url(body) +
         R"("}}}]})";
}

// Each test gets one signed-in project and one fake server for all three services. The usual order
// is to register replies, select items, build, then read both the reply line and the pack on disk.
// Since every command is a new process, whatever a later command knows of an earlier one has come
// through files.
class BuildOutcomeE2e : public test::InvokeAccountStoreTest {
 protected:
  // The base class is set up first, then both accounts, then the project. A fatal failure while
  // signing in ends the set-up there. The pack folder is taken from the reply, because the program
  // chooses the folder name.
  void SetUp() override {
    InvokeAccountStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(sign_in_both("Files.Read Mail.Read"));
    const json::Value created = ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"));
    id_ = created.find("project_id")->as_string();
    pack_ = home() / "Documents" / "Varnelith Library" / created.find("internal_folder_name")->as_string();
  }

  std::map<std::string, std::string> env() const {
    const std::string base = server_.base_url();
    // The three services share one base address, which works because their paths differ. HOME and
    // APPDATA keep the child inside the test's own directories.
    return {{"APPDATA", app_data_.string()},
            {"HOME", home().string()},
            {"TZ", "UTC"},
            {"VARNELITH_TEST_ENDPOINTS",
             R"({"gmail":")" + base + R"(","drive":")" + base + R"(","graph":")" + base + R"("})"}};
  }
  // Runs that overlap in time need different `err` names, or two processes would write their
  // diagnostics to one file.
  test::InvokeRun run(const std::string& name, const std::string& args, const std::string& err = "stderr.txt") {
    return test::run_invoke_with_env(env(), name, args, root_.path() / err);
  }
  // A build prints its event lines before its reply, so only the last line is the answer. No
  // output, or a last line that does not parse, gives a null value instead of stopping the test.
  static json::Value last_line(const test::InvokeRun& r) {
    const auto lines = test::lines_of(r.out);
    if (lines.empty()) return {};
    auto v = json::parse(lines.back());
    return v.ok() ? *v : json::Value();
  }
  // A missing "ok" is recorded as a failure and a null value comes back, so callers that go on to
  // read fields first assert is_object().
  json::Value ok(const test::InvokeRun& r) {
    const json::Value line = last_line(r);
    const json::Value* value = line.find("ok");
    EXPECT_NE(value, nullptr) << r.out << r.err;
    return value ? *value : json::Value();
  }
  // A reply without "err" gives a text holding the whole output, so a comparison with the expected
  // message fails and shows what came instead.
  static std::string err_of(const test::InvokeRun& r) {
    const json::Value line = last_line(r);
    const json::Value* value = line.find("err");
    return value ? value->as_string() : "(no error) " + r.out;
  }
  // The list replaces the earlier selection as a whole: selecting only the Drive file after two
  // items drops the other one. Paths are quoted by q() and joined with commas, so {a, b} becomes
  // "a","b".
  void select(const std::vector<std::string>& paths) {
    std::string list;
    for (const auto& p : paths) list += (list.empty() ? "" : ",") + q(p);
    ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + list + "]}}"));
  }
  // Returns once the child process has ended, so a test that needs something to happen during a
  // build runs this on a thread of its own.
  test::InvokeRun build(const std::string& err = "stderr.txt") {
    return run("varnelith_project", R"({"projectId":)" + q(id_) + "}", err);
  }
  // Read from disk at each call; a text kept from before a build does not follow the pack.
  std::string combined(const char* name) const { return test::read_file(pack_ / "combined" / name); }

  // Registers a working reply for each remote item. Tests that need Drive's media call
  // serve_drive_media afterwards, since it registers the d1 path again and the later registration
  // holds.
  void serve_good() {
    server_.on("GET", std::string(gmail_root) + "/threads/t1",
               Reply{200, gmail_thread("t1", "Berth plan", "Moor the ferry at berth four.")});
    // The size is the byte count of the text with its newline, 26 here and 34 for the OneDrive
    // file below.
    server_.on("GET", "/drive/v3/files/d1",
               Reply{200, R"({"id":"d1","name":"Tides.txt","mimeType":"text/plain",)"
                          R"("modifiedTime":"2024-05-01T10:00:00.000Z","size":"26"})"});
    server_.on("GET", "/drive/v3/files/d1/download", Reply{200, "High water comes at noon.\n", "text/plain"});
    server_.on("GET", "/v1.0/me/drive/items/od1",
               Reply{200, R"({"id":"od1","name":"Minutes.txt","size":34,"lastModifiedDateTime":"2024-07-01T09:00:00Z",)"
                          R"("file":{"mimeType":"text/plain"}})"});
    server_.on("GET", "/v1.0/me/drive/items/od1/content", Reply{200, "The board approved the new crane.\n", "text/plain"});
  }

  test::TempDir root_;
  FakeHttpServer server_;
  std::string id_;
  fs::path pack_;
};

// Drive's media download goes to the file's own path with alt=media.
// `modified`: the file's modification time, changed to have the build fetch it again.
void serve_drive_media(FakeHttpServer& server, Reply media, const std::string& modified = "2024-05-02T10:00:00.000Z") {
  // One path answers two kinds of request, the file's record and its content, so the handler
  // decides by the query. It holds copies of the reply and the time because it is called long
  // after this function has returned.
  server.on("GET", "/drive/v3/files/d1", [media, modified](const FakeHttpServer::Recorded& r) {
    if (r.target.find("alt=media") != std::string::npos) return media;
    return Reply{200, R"({"id":"d1","name":"Tides.txt","mimeType":"text/plain","modifiedTime":")" + modified +
                          R"(","size":"26"})"};
  });
}

TEST_F(BuildOutcomeE2e, ItemsThatCannotBeFetchedKeepTheirEarlierDocumentsAndAreNamed) {
  serve_good();
  // Must follow serve_good, whose d1 reply gives the record whatever the query asks for.
  serve_drive_media(server_, Reply{200, "High water comes at noon.\n", "text/plain"});
  const fs::path local = home() / "notes.txt";
  test::write_file(local, "Chart the shoals.\n");
  select({local.string(), thread_uri, drive_uri, onedrive_uri});
  const test::InvokeRun first = build();
  // This build has to succeed in full: the documents it leaves are the ones the second build falls
  // back on.
  ASSERT_EQ(u(ok(first).find("failed")), 0) << first.out << first.err;

  // Every remote item fails now, each its own way; the local file is unchanged.
  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{500, "backend down", "text/plain"});
  // The record is still served and only the content request fails. The later modification time is
  // what makes the build ask for the content at all.
  serve_drive_media(server_, Reply{.status = 200, .body = "", .drop = true}, "2024-05-03T10:00:00.000Z");
  server_.on("GET", "/v1.0/me/drive/items/od1", Reply{429, "slow down", "text/plain"});
  const test::InvokeRun second = build("second.txt");
  const json::Value outcome = ok(second);
  ASSERT_TRUE(outcome.is_object()) << second.out << second.err;
  EXPECT_EQ(u(outcome.find("converted")), 0);
  // An item that keeps its earlier document still counts as failed, so the same three items appear
  // in both counts.
  EXPECT_EQ(u(outcome.find("failed")), 3);
  EXPECT_EQ(u(outcome.find("not_refreshed")), 3);
  // Each failure is flattened to "key | name | reason", so that one comparison checks the fields
  // and the order, which is the order of selection.
  std::vector<std::string> named;
  for (const json::Value& f : outcome.find("failures")->as_array()) {
    EXPECT_TRUE(f.find("kept_earlier")->as_bool()) << json::write_compact(f);
    named.push_back(f.find("key")->as_string() + " | " + f.find("name")->as_string() + " | " +
                    f.find("reason")->as_string());
  }
  // The last two reasons are cut from the actual text, so this comparison pins their key, name and
  // first word only; the two checks after it look at the wording. When an entry or that word is
  // missing, at() or substr() throws and the test fails there.
  EXPECT_EQ(named, (std::vector<std::string>{
                       thread_uri + " | Email: Berth plan | Get thread failed: 500 Internal Server Error - backend down",
                       drive_uri + " | Tides.txt | " + named.at(1).substr(named.at(1).find("Failed")),
                       // Its record could not be read: the title in its earlier document names it.
                       onedrive_uri + " | Minutes.txt | " + named.at(2).substr(named.at(2).find("Microsoft")),
                   }));
  EXPECT_NE(named.at(1).find("Failed to download Google Drive file Tides.txt"), std::string::npos) << named.at(1);
  EXPECT_NE(named.at(2).find("429"), std::string::npos) << named.at(2);

  // The stage says so, item by item and in its summary.
  EXPECT_NE(second.out.find(R"x("message":"Not refreshed: Email: Berth plan (Get thread failed: 500 Internal Server Error - )x"
                            R"x(backend down); the document of the last build is kept","stage":"processing")x"),
            std::string::npos)
      << second.out;
  // The one unchanged item is the local notes.txt. Three failed and one unchanged account for all
  // four selected items.
  EXPECT_NE(second.out.find(R"x("message":"No files produced output (3 failed; 3 not refreshed, the last build's )x"
                            R"x(document kept), 1 unchanged","stage":"finalizing")x"),
            std::string::npos)
      << second.out;
  // Nothing was converted, yet the build completes: the unchanged local file still counts for
  // something. The next test has no such item and ends in error.
  EXPECT_NE(second.out.find(R"("event":"varnelith-complete")"), std::string::npos) << second.out;

  // The earlier documents are still in the pack, marked in the navigation.
  EXPECT_NE(combined("emails.md").find("Moor the ferry at berth four."), std::string::npos);
  const std::string files = combined("files.md");
  // Files of all origins share files.md, the local one included, while the thread has its place in
  // emails.md.
  for (const char* text : {"High water comes at noon.", "The board approved the new crane.", "Chart the shoals."}) {
    EXPECT_NE(files.find(text), std::string::npos) << text << "\n" << files;
  }
  auto navigation = json::parse(test::read_file(pack_ / "combined" / "varnelith_pack_navigation.json"));
  ASSERT_TRUE(navigation.ok());
  std::size_t marked = 0;
  for (const json::Value& entry : navigation->find("entries")->as_array()) {
    // The key is present only on entries whose document was kept from before, and its value is the
    // reason. The entry of the unchanged local file must not have it, hence three and not four.
    if (const json::Value* reason = entry.find("not_refreshed")) {
      ++marked;
      EXPECT_FALSE(reason->as_string().empty());
    }
  }
  EXPECT_EQ(marked, 3u) << json::write_compact(*navigation);

  // A third build that reaches the services again refreshes them.
  serve_good();
  // Both the text and the modification time change, so the check can tell a refreshed document
  // from a kept one: the new sentence must be there and the old one gone.
  serve_drive_media(server_, Reply{200, "Low water comes at six.\n", "text/plain"}, "2024-05-04T10:00:00.000Z");
  const json::Value third = ok(build("third.txt"));
  EXPECT_EQ(u(third.find("failed")), 0);
  EXPECT_NE(combined("files.md").find("Low water comes at six."), std::string::npos);
  EXPECT_EQ(combined("files.md").find("High water comes at noon."), std::string::npos);
}

TEST_F(BuildOutcomeE2e, ABuildThatConvertsNothingEndsInErrorAndLeavesThePackWhole) {
  serve_good();
  serve_drive_media(server_, Reply{200, "High water comes at noon.\n", "text/plain"});
  select({thread_uri, drive_uri});
  // Both items must be converted once, so that there is a complete pack to be kept when the next
  // build fails.
  ASSERT_EQ(u(ok(build()).find("converted")), 2);

  // A stalled thread and a refused download.
  server_.on("GET", std::string(gmail_root) + "/threads/t1", Reply{401, "revoked", "text/plain"});
  serve_drive_media(server_, Reply{403, "no", "text/plain"}, "2024-05-03T10:00:00.000Z");
  const test::InvokeRun failed = build("failed.txt");
  // The message counts the items and quotes the first failure in selection order, here the thread.
  // The closing remark about the kept pack appears because an earlier build completed.
  EXPECT_EQ(err_of(failed),
            "The build failed: none of its 2 items could be converted (first: Email: Berth plan: Get thread failed: 401 "
            "Unauthorized - revoked) (the last complete pack was kept as it was)");
  EXPECT_NE(failed.out.find(R"("event":"varnelith-error")"), std::string::npos) << failed.out;
  // A failed build sends the error event in place of the completion event, not in addition to it.
  EXPECT_EQ(failed.out.find(R"("event":"varnelith-complete")"), std::string::npos) << failed.out;
  EXPECT_NE(combined("emails.md").find("Moor the ferry at berth four."), std::string::npos);
  EXPECT_NE(combined("files.md").find("High water comes at noon."), std::string::npos);
  // The failure is saved with the project: a separate process loading it afterwards sees the
  // status, although the pack itself is still the earlier one.
  EXPECT_EQ(ok(run("load_project", R"({"projectId":)" + q(id_) + "}")).find("varnelith_status")->as_string(), "failed");
}

// Once no local file is selected, the build writes no contribution manifest, and the one of the
// build before goes with it: the export credits no author for files no longer in the pack.
TEST_F(BuildOutcomeE2e, TheContributionManifestOfFilesNoLongerSelectedGoesWithTheNextBuild) {
  serve_good();
  serve_drive_media(server_, Reply{200, "High water comes at noon.\n", "text/plain"});
  const fs::path local = home() / "notes.txt";
  test::write_file(local, "Chart the shoals.\n");
  select({local.string(), drive_uri});
  ASSERT_TRUE(ok(build()).is_object());
  // Without this check the later absence would prove nothing, as the manifest might never have
  // been written.
  ASSERT_TRUE(fs::exists(pack_ / "contribution-manifest.json"));

  // Dropping the local file leaves a selection of remote items only.
  select({drive_uri});
  const test::InvokeRun second = build("second.txt");
  ASSERT_TRUE(ok(second).is_object()) << second.out << second.err;
  EXPECT_FALSE(fs::exists(pack_ / "contribution-manifest.json"));
  const json::Value exported = ok(run("export_llm_context", R"({"projectId":)" + q(id_) + R"(,"savePath":)" +
                                                                q((root_.path() / "Exports").string()) + "}",
                                      "export.txt"));
  ASSERT_TRUE(exported.is_object()) << json::write_compact(exported);
  const std::string bundle = test::read_file(exported.find("primary_output_path")->as_string());
  // The export is made after the second build and must agree with it: an empty author list, no
  // text of the dropped file, and the Drive text still there.
  EXPECT_NE(bundle.find("  authorship: []\n"), std::string::npos) << bundle.substr(0, 800);
  EXPECT_EQ(bundle.find("Chart the shoals."), std::string::npos);
  EXPECT_NE(bundle.find("High water comes at noon."), std::string::npos);
}

TEST_F(BuildOutcomeE2e, ASelectedPathThatIsGoneIsNamedAndAloneEndsInError) {
  const fs::path kept = home() / "kept.txt";
  const fs::path gone = home() / "gone-folder";
  test::write_file(kept, "Still here.\n");
  // One path exists and one does not, so the build has something to convert and the missing path
  // is only reported.
  select({kept.string(), gone.string()});
  const json::Value outcome = ok(build());
  ASSERT_TRUE(outcome.is_object());
  EXPECT_EQ(json::write_compact(*outcome.find("missing_paths")), "[" + q(gone.string()) + "]");
  // The failure is compared as written JSON, so the order of its keys matters here. With no record
  // to name it, the full path serves as both key and name, and kept_earlier is false because no
  // build ever had a document for it.
  EXPECT_EQ(json::write_compact(outcome.find("failures")->as_array().at(0)),
            R"({"kept_earlier":false,"key":)" + q(gone.string()) + R"(,"name":)" + q(gone.string()) +
                R"(,"reason":"not found on disk"})");
  EXPECT_EQ(u(outcome.find("converted")), 1);

  // Now nothing can be converted, so the same missing path turns from a reported failure into an
  // error of the whole build. A single item is named directly, without the "none of its 2 items"
  // form.
  select({gone.string()});
  EXPECT_EQ(err_of(build("alone.txt")),
            "The build failed: " + gone.string() +
                " could not be converted: not found on disk (the last complete pack was kept as it was)");
}

TEST_F(BuildOutcomeE2e, TwoProcessesBuildingOneProjectRefuseTheSecondAndKeepThePackWhole) {
  serve_good();
  serve_drive_media(server_, Reply{200, "High water comes at noon.\n", "text/plain"});
  // The slow thread reply keeps the first build running for at least 1500 ms. The second one
  // starts after 400 ms, well inside that time.
  server_.on("GET", std::string(gmail_root) + "/threads/t1",
             Reply{.status = 200, .body = gmail_thread("t1", "Berth plan", "Moor the ferry at berth four."),
                   .delay = 1500ms});
  select({thread_uri, drive_uri});
  test::InvokeRun a, b;
  // Each process writes to its own diagnostics file, and `a` belongs to the thread until join().
  std::thread first([&] { a = build("a.txt"); });
  std::this_thread::sleep_for(400ms);
  b = build("b.txt");
  first.join();
  // The second process is turned away at once; it neither waits nor builds after the first.
  EXPECT_EQ(err_of(b), "Failed to start build: a build of this project is already running");
  EXPECT_EQ(u(ok(a).find("converted")), 2) << a.out << a.err;
  EXPECT_NE(combined("emails.md").find("Moor the ferry at berth four."), std::string::npos);
  EXPECT_NE(combined("files.md").find("High water comes at noon."), std::string::npos);
}

TEST_F(BuildOutcomeE2e, ProjectEditsDuringABuildAnswerAtOnceAndAreKept) {
  serve_good();
  serve_drive_media(server_, Reply{200, "High water comes at noon.\n", "text/plain"});
  // The build cannot end before this reply arrives, 2000 ms after it was asked for. The rename
  // begins at about 700 ms, so some 1300 ms remain in which the project is being built.
  server_.on("GET", std::string(gmail_root) + "/threads/t1",
             Reply{.status = 200, .body = gmail_thread("t1", "Berth plan", "Moor the ferry at berth four."),
                   .delay = 2000ms});
  select({thread_uri, drive_uri});
  test::InvokeRun built;
  std::thread building([&] { built = build("build.txt"); });
  std::this_thread::sleep_for(700ms);
  const auto start = std::chrono::steady_clock::now();
  const test::InvokeRun renamed = run(
      "update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"project_name":"Harbour renamed"}})", "rename.txt");
  // Taken before the deletion, so that only the rename is timed. A rename that waited for the
  // build would need about 1300 ms or more and miss the limit of one second.
  const auto took = std::chrono::steady_clock::now() - start;
  // Deleting it while another process builds it is refused, and leaves everything in place.
  const test::InvokeRun deleted = run("delete_project", R"({"projectId":)" + q(id_) + "}", "delete.txt");
  // Joined before any check, because `built` is written by the thread, and a thread still joinable
  // when destroyed would end the whole test program.
  building.join();
  EXPECT_TRUE(last_line(renamed).find("ok") != nullptr) << renamed.out << renamed.err;
  EXPECT_LT(took, 1s);
  EXPECT_EQ(err_of(deleted),
            "Cannot delete the project while another window or tool is building it. Cancel that build first, then "
            "delete the project.");
  EXPECT_TRUE(ok(built).is_object()) << built.out << built.err;
  const json::Value project = ok(run("load_project", R"({"projectId":)" + q(id_) + "}"));
  // The build saves its status after the rename was stored. Finding both the new name and
  // "complete" shows that neither write undid the other.
  EXPECT_EQ(project.find("project_name")->as_string(), "Harbour renamed");
  EXPECT_EQ(project.find("varnelith_status")->as_string(), "complete");
  EXPECT_TRUE(fs::exists(pack_ / "combined" / "emails.md"));
}

TEST_F(BuildOutcomeE2e, ADriveFileLargerThanTheLimitByItsRecordIsNeverDownloaded) {
  server_.on("GET", "/drive/v3/files/d1", [](const FakeHttpServer::Recorded& r) {
    // The content request would succeed if it were made, so the refusal can come only from the
    // size in the record.
    if (r.target.find("alt=media") != std::string::npos) return Reply{200, "x", "text/plain"};
    return Reply{200, R"({"id":"d1","name":"Huge.txt","mimeType":"text/plain","size":"943718400"})"};
  });
  select({drive_uri});
  const test::InvokeRun built = build();
  // The record gives 943718400 bytes, which is 900 MiB, against a limit of 209715200 bytes, which
  // is 200 MiB. There is no remark about a kept pack, as this project has had no build before.
  EXPECT_EQ(err_of(built),
            "The build failed: Huge.txt could not be converted: Failed to download Google Drive file Huge.txt: the file "
            "is 943718400 bytes, larger than the download limit of 209715200 bytes");
  // The loop alone would also pass with no requests at all; the size quoted in the message above
  // shows that the record was read.
  for (const auto& r : server_.requests_to("/drive/v3/files/d1")) {
    EXPECT_EQ(r.target.find("alt=media"), std::string::npos) << r.target;
  }
}

// Gmail threads and Outlook conversations go the same road: fetched ahead, eight at a time, taken
// in selection order.
struct ManyThreads {
  // Selects the kind of fake reply inside the test and the readable name of the test case.
  const char* provider;
  // A plain function pointer, so the lambdas given as parameters must capture nothing.
  std::string (*uri)(const std::string& id);
};

class ManyThreadsE2e : public BuildOutcomeE2e, public testing::WithParamInterface<ManyThreads> {};

// The conversation id in the filter of an Outlook page request: conversationId eq '{id}'.
std::string filtered_conversation(const std::string& target) {
  // The quote may arrive percent-encoded or as it is, so both forms are tried. In a target holding
  // eq%20%27t7%27 the first %27 opens, the text starts three characters later, and the next %27
  // closes it, giving t7.
  for (const std::string quote : {"%27", "'"}) {
    const std::size_t open = target.find(quote);
    if (open == std::string::npos) continue;
    const std::size_t from = open + quote.size();
    return target.substr(from, target.find(quote, from) - from);
  }
  // A request without a quoted id gives an empty id, so its page matches none of the selected
  // threads.
  return {};
}

// One page with a single message. Its body has the same form as the Gmail one, "Body of t7.", so
// that one check can read the result for both providers.
std::string outlook_page(const std::string& id) {
  return R"({"value":[{"id":"m-)" + id + R"(","conversationId":")" + id + R"(","subject":"Thread )" + id +
         R"(","receivedDateTime":"2024-05-01T12:00:00Z","from":{"emailAddress":{"name":"Bo","address":"bo@example.com"}},)"
         R"("body":{"contentType":"text","content":"Body of )" + id + R"(."},"hasAttachments":false}]})";
}

TEST_P(ManyThreadsE2e, TwoHundredThreadsAreFetchedEightAtATimeInSelectionOrder) {
  const bool outlook = std::string(GetParam().provider) == "microsoft";
  // Handlers for different requests may overlap, so both counters are atomic.
  std::atomic<int> in_flight{0}, peak{0};
  const auto answer = [&](const std::string& id) {
    const int now = ++in_flight;
    // Raises the peak to `now` unless it is already as high. With a peak of 3 and now at 5 it
    // stores 5; if another handler has stored 6 meanwhile, the failed exchange loads 6 into `seen`
    // and the loop ends.
    for (int seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    // Holding each request open makes overlap visible. One at a time, 200 threads would take at
    // least 4000 ms; eight at a time, 25 rounds of 20 ms make 500 ms.
    std::this_thread::sleep_for(20ms);
    // Counted out before the reply is sent, so a client that starts its next request on receiving
    // this one is not counted twice and cannot push the peak above the true number.
    --in_flight;
    return outlook ? Reply{200, outlook_page(id)} : Reply{200, gmail_thread(id, "Thread " + id, "Body of " + id + ".")};
  };
  std::vector<std::string> uris;
  for (int k = 0; k < 200; ++k) {
    const std::string id = "t" + std::to_string(k);
    uris.push_back(GetParam().uri(id));
    if (!outlook) {
      // The id is copied because it ends with this turn of the loop; the rest is held by reference
      // and lives until the test ends.
      server_.on("GET", std::string(gmail_root) + "/threads/" + id,
                 [&, id](const FakeHttpServer::Recorded&) { return answer(id); });
    }
  }
  if (outlook) {
    // Outlook conversations share one path and differ only in the filter, so a single handler
    // reads the id from the request.
    server_.on("GET", "/v1.0/me/messages",
               [&](const FakeHttpServer::Recorded& r) { return answer(filtered_conversation(r.target)); });
  }
  select(uris);
  const auto start = std::chrono::steady_clock::now();
  const test::InvokeRun built = build();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  EXPECT_EQ(u(ok(built).find("converted")), 200) << built.err;
  // The upper bound is the rule being tested. The lower one only shows that requests overlap at
  // all, without needing the machine to reach eight.
  EXPECT_LE(peak.load(), 8);
  EXPECT_GE(peak.load(), 2);
  // The time is printed for information and no check depends on it.
  std::printf("[measure] 200 %s threads at 20 ms: %lld ms, peak %d in flight\n", GetParam().provider,
              static_cast<long long>(took.count()), peak.load());
  // Sections in selection order.
  const std::string emails = combined("emails.md");
  std::size_t last = 0;
  for (int k = 0; k < 200; ++k) {
    // The full stop is part of the search: without it "Body of t1" would also be found in the
    // section of t10 or t100.
    const std::size_t at = emails.find("Body of t" + std::to_string(k) + ".");
    ASSERT_NE(at, std::string::npos) << k;
    // Each section must begin after the one before it, which proves the order without fixing what
    // lies between them.
    EXPECT_GT(at, last) << k;
    last = at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Providers, ManyThreadsE2e,
    testing::Values(ManyThreads{"google", [](const std::string& id) { return "email-thread://google/g1/" + id; }},
                    ManyThreads{"microsoft", [](const std::string& id) { return "email-thread://microsoft/m1/" + id; }}),
    [](const testing::TestParamInfo<ManyThreads>& info) {
      // The names become part of the test names, where GoogleTest accepts only letters, digits and
      // underscores.
      return std::string(info.param.provider) == "google" ? std::string("Gmail") : std::string("Outlook");
    });

// Protected books give a failure document, which is no conversion: each counts as failed and is
// named with its reason, whether a local file or a book of the Adobe Digital Editions folder.
TEST_F(BuildOutcomeE2e, ProtectedBooksCountAsFailedNotConverted) {
  namespace e = test::epub;
  // A book of one chapter. The chapter text is plain in all three books, even where the metadata
  // calls it encrypted, so text taken from a protected book would show up in the pack.
  const auto book = [](const std::string& title, const std::string& text) {
    const std::string package =
        e::package_xml("<dc:title>" + title + "</dc:title>", e::item("c1", "c1.xhtml"), e::itemref("c1"));
    return e::book_parts(package, {{"OEBPS/c1.xhtml", e::xhtml("<p>" + text + "</p>")}});
  };
  // The document always lists the same chapter; only the algorithm differs between the two books
  // that use it.
  const auto encryption = [](const std::string& algorithm) {
    return R"(<encryption xmlns="urn:oasis:names:tc:opendocument:xmlns:container" )"
           R"(xmlns:enc="http://www.w3.org/2001/04/xmlenc#"><enc:EncryptedData><enc:EncryptionMethod Algorithm=")" +
           algorithm + R"("/><enc:CipherData><enc:CipherReference URI="OEBPS/c1.xhtml"/></enc:CipherData>)"
           R"(</enc:EncryptedData></encryption>)";
  };
  auto locked = book("Locked", "Sealed text.");
  // Content encryption with AES marks the book as protected.
  locked.push_back({"META-INF/encryption.xml", encryption("http://www.w3.org/2001/04/xmlenc#aes128-cbc")});
  auto fonts_only = book("Fonts Only", "Open text.");
  // This algorithm is the one EPUB defines for embedded fonts. It must not count as protection, so
  // an encryption.xml by itself is not enough to refuse a book.
  fonts_only.push_back({"META-INF/encryption.xml", encryption("http://www.idpf.org/2008/embedding")});
  auto adept = book("Adept", "Licensed text.");
  // Here there is no encryption.xml at all: the rights file alone has to be recognised.
  adept.push_back({"META-INF/rights.xml", "<rights/>"});
  const fs::path locked_file = home() / "locked.epub";
  test::write_zip(locked_file, locked);
  test::write_zip(home() / "fonts.epub", fonts_only);
  test::write_zip(home() / "Documents" / "My Digital Editions" / "adept.epub", adept);
  const json::Value epubs = ok(run("list_epub_books", R"({"projectId":)" + q(id_) + "}"));
  // Of the three books only the one in the Digital Editions folder is listed; the two lying in the
  // home folder are ordinary files.
  ASSERT_EQ(epubs.as_array().size(), 1u);
  const std::string adept_key = "epub://" + epubs.as_array()[0].find("library_fingerprint")->as_string() + "/" +
                                epubs.as_array()[0].find("epub_id")->as_string();
  select({locked_file.string(), (home() / "fonts.epub").string(), adept_key});

  const test::InvokeRun built = build();
  const json::Value outcome = ok(built);
  ASSERT_TRUE(outcome.is_object()) << built.out << built.err;
  // Only the fonts book is converted. The two protected ones are failures although the build
  // itself completes.
  EXPECT_EQ(u(outcome.find("converted")), 1);
  EXPECT_EQ(u(outcome.find("failed")), 2);
  std::vector<std::string> named;
  for (const json::Value& f : outcome.find("failures")->as_array()) {
    named.push_back(f.find("key")->as_string() + " | " + f.find("name")->as_string() + " | " +
                    f.find("reason")->as_string());
  }
  const std::string drm = "This EPUB appears to be DRM-protected and cannot be converted.";
  // The local file is named by its file name, while the library book goes by its title, "Adept"
  // and not adept.epub. Both keep their order in the selection, with the converted book between
  // them left out.
  const std::vector<std::string> expected = {locked_file.string() + " | locked.epub | " + drm,
                                             adept_key + " | Adept | " + drm};
  EXPECT_EQ(named, expected) << built.out;
  EXPECT_NE(built.out.find(R"x("message":"Converted 1 file (2 failed)","stage":"finalizing")x"), std::string::npos)
      << built.out;
  // Each protected text is looked for in the combined file where its kind of source would put it:
  // library books in knowledge.md, local files in files.md. The open text must be there, so the
  // missing sealed text is not just the sign of an empty file.
  const std::string knowledge = combined("knowledge.md");
  EXPECT_EQ(knowledge.find("Licensed text."), std::string::npos);
  EXPECT_EQ(combined("files.md").find("Sealed text."), std::string::npos);
  EXPECT_NE(combined("files.md").find("Open text."), std::string::npos);
}

}  // namespace
}  // namespace vl
