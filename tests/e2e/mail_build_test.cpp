// E-mail threads in a pack build end to end: a project selecting two Gmail threads and one Outlook
// conversation, built through varnelith-invoke with Gmail and Graph pointed at a fake peer, then
// exported with the gate's live recount of every thread.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "utils/base64.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"
#include "utils/test_env.hpp"

namespace vl {
namespace {

namespace fs = std::filesystem;
using test::count_of;
using test::FakeHttpServer;
using test::q;
using Reply = FakeHttpServer::Reply;

constexpr const char* gmail_root = "/gmail/v1/users/me";
const std::string gmail_thread = "email-thread://google/g1/t1";
const std::string gmail_short_thread = "gmail-thread://g1/t2";
const std::string outlook_thread = "email-thread://microsoft/m1/conv1";

std::string b64url(const std::string& s) { return utils::base64_encode(s, utils::Base64Alphabet::url_safe); }

std::string text_part(const std::string& body) {
  return R"({"filename":"","mimeType":"text/plain","body":{"data":")" + b64url(body) + R"("}})";
}
std::string attachment_part(const std::string& name, const std::string& mime, const std::string& id, int size) {
  return R"({"filename":")" + name + R"(","mimeType":")" + mime + R"(","body":{"attachmentId":")" + id +
         R"(","size":)" + std::to_string(size) + "}}";
}
std::string gmail_message(const std::string& id, const std::string& thread, long long date, const std::string& subject,
                          const std::vector<std::string>& parts) {
  std::string list;
  for (const std::string& p : parts) list += (list.empty() ? "" : ",") + p;
  return R"({"id":")" + id + R"(","threadId":")" + thread + R"(","internalDate":")" + std::to_string(date) +
         R"(","payload":{"mimeType":"multipart/mixed","headers":[{"name":"Subject","value":")" + subject +
         R"("},{"name":"From","value":"Ada <ada@example.com>"}],"parts":[)" + list + "]}}";
}

std::vector<json::Value> json_lines(const std::string& text) {
  std::vector<json::Value> out;
  for (const std::string& line : test::lines_of(text)) {
    if (auto v = json::parse(line); v.ok()) out.push_back(*v);
  }
  return out;
}

class MailBuildE2e : public test::InvokeAccountStoreTest {
 protected:
  void SetUp() override {
    InvokeAccountStoreTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(sign_in_both("Mail.Read"));
    serve_gmail();
    serve_graph();
    const json::Value created = ok(run("create_project", R"({"name":"Harbour","rootPath":null,"rootType":"folder"})"));
    id_ = created.find("project_id")->as_string();
    pack_ = home() / "Documents" / "Varnelith Library" / created.find("internal_folder_name")->as_string();
    ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(gmail_thread) + "," +
                                 q(gmail_short_thread) + "," + q(outlook_thread) + "]}}"));
  }

  // t1: 20 text attachments on its first message, then a 21st, a small image and one just over the
  // image threshold on the second. t2: one message whose attachment cannot be downloaded.
  void serve_gmail() {
    std::vector<std::string> first = {text_part("The plan for the quarter.")};
    for (int k = 1; k <= 20; ++k) {
      const std::string id = "A" + std::to_string(k);
      first.push_back(attachment_part("note" + std::to_string(k) + ".txt", "text/plain", id, 30));
      server_.on("GET", std::string(gmail_root) + "/messages/g-m1/attachments/" + id,
                 Reply{200, R"({"data":")" + b64url("Note number " + std::to_string(k) + ".") + R"("})"});
    }
    const std::vector<std::string> second = {text_part("Two more files."),
                                             attachment_part("late.txt", "text/plain", "A21", 30),
                                             attachment_part("logo.png", "image/png", "A22", 16383),
                                             attachment_part("scan.png", "image/png", "A23", 16384)};
    server_.on("GET", std::string(gmail_root) + "/threads/t1",
               Reply{200, R"({"id":"t1","messages":[)" + gmail_message("g-m1", "t1", 1000, "Quarterly plan", first) + "," +
                              gmail_message("g-m2", "t1", 2000, "Re: Quarterly plan", second) + "]}"});
    serve_short_thread(1);
    server_.on("GET", std::string(gmail_root) + "/messages/g-m3/attachments/B1", Reply{500, "storage down"});
  }
  void serve_short_thread(int messages) {
    std::string list = gmail_message("g-m3", "t2", 3000, "Budget", {text_part("See the sheet."),
                                                                    attachment_part("budget.txt", "text/plain", "B1", 40)});
    for (int k = 1; k < messages; ++k) {
      list += "," + gmail_message("g-r" + std::to_string(k), "t2", 3000 + k, "Re: Budget", {text_part("Reply.")});
    }
    server_.on("GET", std::string(gmail_root) + "/threads/t2", Reply{200, R"({"id":"t2","messages":[)" + list + "]}"});
  }

  // A conversation of 60 messages on two pages; the first message has a file and a cloud link, the
// second the same file again.
  void serve_graph() {
    server_.on("GET", "/v1.0/me/messages", [this](const FakeHttpServer::Recorded& r) {
      const bool second = r.target.find("page=2") != std::string::npos;
      const int from = second ? 50 : 0, to = second ? 60 : 50;
      std::string value;
      for (int k = from; k < to; ++k) {
        const std::string id = "o-" + std::to_string(k);
        value += (value.empty() ? "" : ",") + std::string(R"({"id":")") + id +
                 R"(","conversationId":"conv1","subject":"Harbour works","receivedDateTime":"2024-05-01T12:)" +
                 (k < 10 ? "0" : "") + std::to_string(k % 60) + R"(:00Z","from":{"emailAddress":{"name":"Bo",)"
                 R"("address":"bo@example.com"}},"body":{"contentType":"html","content":"<p>Outlook message )" +
                 std::to_string(k) + R"(</p>"},"hasAttachments":)" + (k < 2 ? "true" : "false") + "}";
      }
      std::string body = R"({"value":[)" + value + "]";
      // The live count asks for the newest page only; the build follows the link.
      if (!second) body += R"(,"@odata.nextLink":")" + server_.base_url() + R"(/v1.0/me/messages?page=2")";
      return Reply{200, body + "}"};
    });
    server_.on("GET", "/v1.0/me/messages/o-0/attachments",
               Reply{200, R"({"value":[{"@odata.type":"#microsoft.graph.fileAttachment","id":"F1","name":"minutes.txt",)"
                          R"("contentType":"text/plain","size":20,"isInline":false},)"
                          R"({"@odata.type":"#microsoft.graph.referenceAttachment","id":"R1","name":"Plans",)"
                          R"("sourceUrl":"https://share.example/plans"}]})"});
    // The second message carries the same file again under another name.
    server_.on("GET", "/v1.0/me/messages/o-1/attachments",
               Reply{200, R"({"value":[{"@odata.type":"#microsoft.graph.fileAttachment","id":"F2",)"
                          R"("name":"minutes copy.txt","contentType":"text/plain","size":20}]})"});
    for (const char* path : {"/v1.0/me/messages/o-0/attachments/F1", "/v1.0/me/messages/o-1/attachments/F2"}) {
      server_.on("GET", path,
                 Reply{200, R"({"contentBytes":")" + utils::base64_encode("Minutes of the meeting.") + R"(","size":23})"});
    }
  }

  test::InvokeRun run(const std::string& name, const std::string& args) {
    test::InvokeRun r = test::run_invoke_with_env(
        {{"APPDATA", app_data_.string()},
         {"HOME", home().string()},
         {"TZ", "UTC"},
         {"MICROSOFT_APPLICATION_CLIENT_ID", "client-e2e"},
         {"VARNELITH_TEST_ENDPOINTS", R"({"gmail":")" + server_.base_url() + R"(","graph":")" + server_.base_url() +
                                          R"(","microsoft_login":")" + server_.base_url() + R"("})"}},
        name, args, root_.path() / "stderr.txt");
    if (name == "varnelith_project") test::expect_every_pack_ref_held(home() / "Documents" / "Varnelith Library");
    return r;
  }
  json::Value ok(const test::InvokeRun& r) {
    const auto lines = json_lines(r.out);
    const json::Value* value = lines.empty() ? nullptr : lines.back().find("ok");
    EXPECT_NE(value, nullptr) << r.out << r.err;
    return value ? *value : json::Value();
  }
  test::InvokeRun build() { return run("varnelith_project", R"({"projectId":)" + q(id_) + "}"); }
  // Each export into a folder of its own, so that no dialog asks about replacing one.
  test::InvokeRun export_pack() {
    const fs::path folder = root_.path() / ("Exports" + std::to_string(++exports_));
    return run("export_llm_context", R"({"projectId":)" + q(id_) + R"(,"savePath":)" + q(folder.string()) + "}");
  }
  std::string emails() const { return test::read_file(pack_ / "combined" / "emails.md"); }
  json::Value navigation() const {
    auto nav = json::parse(test::read_file(pack_ / "combined" / "varnelith_pack_navigation.json"));
    EXPECT_TRUE(nav.ok());
    return nav.ok() ? *nav : json::Value();
  }
  json::Value snapshot() const {
    auto s = json::parse(test::read_file(pack_ / "combined" / "varnelith_tresk_inputs_snapshot.json"));
    EXPECT_TRUE(s.ok());
    return s.ok() ? *s : json::Value();
  }

  FakeHttpServer server_;
  std::string id_;
  fs::path pack_;
  int exports_ = 0;
};

TEST_F(MailBuildE2e, ThreadsAndAttachmentsBecomeEmailSections) {
  const test::InvokeRun built = build();
  ASSERT_TRUE(ok(built).is_object()) << built.err;
  const std::string text = emails();

  // Each thread is rendered with its messages; the Outlook conversation reads both its pages.
  EXPECT_NE(text.find("The plan for the quarter."), std::string::npos) << text.substr(0, 3000);
  EXPECT_NE(text.find("Outlook message 0"), std::string::npos);
  EXPECT_NE(text.find("Outlook message 59"), std::string::npos);
  EXPECT_EQ(server_.requests_to("/v1.0/me/messages").size(), 2u);

  // Twenty attachments are converted; the 21st meets the limit; the small image is never fetched.
  for (int k = 1; k <= 20; ++k) EXPECT_NE(text.find("Note number " + std::to_string(k) + "."), std::string::npos) << k;
  EXPECT_NE(text.find("thread attachment conversion limit reached"), std::string::npos);
  // The image-size threshold: 16,383 bytes is a small image, 16,384 is judged by its type.
  EXPECT_NE(text.find("- logo.png (image/png, 16 KB) — skipped (small image (likely signature or tracking pixel))"),
            std::string::npos);
  EXPECT_NE(text.find("- scan.png (image/png, 16 KB) — skipped (unsupported type (.png))"), std::string::npos);
  EXPECT_TRUE(server_.requests_to(std::string(gmail_root) + "/messages/g-m2/attachments/A21").empty());
  EXPECT_TRUE(server_.requests_to(std::string(gmail_root) + "/messages/g-m2/attachments/A22").empty());
  // The failed download leaves its placeholder section; the thread itself still converts.
  // It is labelled as a download failure, under one heading.
  EXPECT_NE(text.find("# budget.txt\n\nAttachment download failed: "), std::string::npos);
  EXPECT_EQ(count_of(text, "# budget.txt\n"), 1u);
  EXPECT_NE(text.find("- budget.txt (text/plain, 40 B) \u2192 [ref: ctx_"), std::string::npos);
  EXPECT_NE(text.find(" (download failed)"), std::string::npos);
  EXPECT_NE(text.find("See the sheet."), std::string::npos);
  EXPECT_NE(built.err.find("[WARN] [varnelith] Attachment download failed budget.txt: "), std::string::npos) << built.err;
  // Outlook: the file is converted, the cloud link is kept as metadata only.
  EXPECT_NE(text.find("Minutes of the meeting."), std::string::npos);
  EXPECT_NE(text.find("cloud reference (no downloadable bytes)"), std::string::npos);
  // The repeated file points at the first copy and adds no section of its own.
  EXPECT_NE(text.find("(same attachment as message 1)"), std::string::npos);
  EXPECT_EQ(count_of(text, "Minutes of the meeting."), 1u);

  // Every attachment section hangs under its thread's section.
  const json::Value nav = navigation();
  std::map<std::string, std::string> ctx_of_source;
  std::size_t attachments = 0, threads = 0;
  std::string thread_ctx;
  for (const json::Value& entry : nav.find("entries")->as_array()) {
    const std::string source = entry.find("source")->as_string();
    const json::Value* parent = entry.find("parent_ctx_id");
    if (source.ends_with("attachment")) {
      ++attachments;
      ASSERT_TRUE(parent && parent->is_string()) << json::write_compact(entry);
      EXPECT_EQ(parent->as_string(), thread_ctx) << json::write_compact(entry);
    } else {
      ++threads;
      thread_ctx = entry.find("ctx_id")->as_string();
    }
  }
  EXPECT_EQ(threads, 3u);
  EXPECT_EQ(attachments, 22u);  // 20 + the failed placeholder + the Outlook file once
  // The thread documents point at their attachment sections by id.
  EXPECT_EQ(count_of(text, "{{ctx:"), 0u);

  // The snapshot holds the messages each thread rendered (an Outlook one as far as its count sees).
  const json::Value stored = snapshot();
  const json::Value* counts = stored.find("email_threads");
  ASSERT_NE(counts, nullptr);
  EXPECT_EQ(json::write_compact(*counts),
            R"({")" + gmail_thread + R"(":2,")" + outlook_thread + R"(":50,")" + gmail_short_thread + R"(":1})");

  // Each thread has its individual document, named after its first subject.
  for (const char* name : {"quarterly-plan.md", "budget.md", "harbour-works.md"}) {
    EXPECT_TRUE(fs::exists(pack_ / "individual" / name)) << name;
  }

  // No temporary attachment file is left behind.
  ASSERT_TRUE(fs::is_directory(pack_ / "tmp"));
  EXPECT_TRUE(fs::is_empty(pack_ / "tmp"));
}

// One body part as Gmail hands it over: its bytes in the charset its own headers name, the
// transfer encoding already undone, base64url with or without its padding.
std::string charset_part(const std::string& mime, const std::string& content_type, const std::string& bytes,
                         const std::string& transfer_encoding, bool padded) {
  std::string data = b64url(bytes);
  if (!padded) {
    while (!data.empty() && data.back() == '=') data.pop_back();
  }
  return R"({"filename":"","mimeType":")" + mime + R"(","headers":[{"name":"Content-Type","value":")" +
         content_type + R"("},{"name":"Content-Transfer-Encoding","value":")" + transfer_encoding +
         R"("}],"body":{"data":")" + data + R"("}})";
}

// Older mail in legacy charsets, a body that cannot be decoded, code and quotes in HTML, and one
// thread selected under both of its addresses.
TEST_F(MailBuildE2e, BodiesInEveryCharsetReachThePackWhole) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> messages = {
      {"Latin-1", {charset_part("text/plain", "text/plain; charset=ISO-8859-1", "Caf\xE9 cr\xE8me at noon", "quoted-printable", false),
                   attachment_part("legacy.txt", "text/plain", "C1", 6)}},
      {"Windows", {charset_part("text/html", "text/html; charset=windows-1252",
                                "<p>\x93Quoted\x94 price \x80 5 \x96 done</p>", "8bit", false)}},
      {"Japanese", {charset_part("text/plain", "text/plain; charset=ISO-2022-JP",
                                 "\x1b$B$3$s$K$A$O\x1b(B", "7bit", true)}},
      {"No charset", {charset_part("text/plain", "text/plain", "na\xEFve reader", "8bit", false)}},
      {"Broken", {R"({"filename":"","mimeType":"text/plain","body":{"data":"*"}})"}},
      {"Code", {charset_part("text/html", "text/html; charset=utf-8",
                             "<p>Meet on <i>Tuesday</i>?</p><pre><span>c98f</span><span>e8</span><span>5</span>\n"
                             "<span>_i</span>386</pre><blockquote>line one<br>line two<br>line three</blockquote>",
                             "quoted-printable", true)}},
  };
  std::string list;
  long long date = 5000;
  for (std::size_t k = 0; k < messages.size(); ++k) {
    list += (list.empty() ? "" : ",") + gmail_message("g-c" + std::to_string(k), "t3", ++date, messages[k].first,
                                                      messages[k].second);
  }
  server_.on("GET", std::string(gmail_root) + "/threads/t3", Reply{200, R"({"id":"t3","messages":[)" + list + "]}"});
  server_.on("GET", std::string(gmail_root) + "/messages/g-c0/attachments/C1",
             Reply{200, R"({"data":")" + b64url("Gr\xFC\xDF" "e!") + R"("})"});
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" +
                               q("gmail-thread://g1/t3") + "," + q("email-thread://google/g1/t3") + "]}}"));

  const test::InvokeRun built = build();
  ASSERT_TRUE(ok(built).is_object()) << built.err;
  const std::string text = emails();
  for (const std::string& want : {std::string("Caf\u00e9 cr\u00e8me at noon"),
                                  std::string("\u201cQuoted\u201d price \u20ac 5 \u2013 done"),
                                  std::string("\u3053\u3093\u306b\u3061\u306f"), std::string("na\u00efve reader"),
                                  std::string("This message body could not be retrieved from the mail provider."),
                                  std::string("Meet on _Tuesday_?"),
                                  std::string("```\nc98fe85\n_i386\n```"),
                                  std::string("> line one\n> line two\n> line three"),
                                  std::string("Gr\u00fc\u00dfe!")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << text;  // no U+FFFD anywhere
  // One thread under its two addresses: one thread section, one copy of its attachment.
  EXPECT_EQ(count_of(text, "Caf\u00e9 cr\u00e8me at noon"), 1u) << text;
  EXPECT_EQ(count_of(text, "Gr\u00fc\u00dfe!"), 1u) << text;
  EXPECT_EQ(server_.requests_to(std::string(gmail_root) + "/threads/t3").size(), 1u);
}

TEST_F(MailBuildE2e, ThreadThatGainedAMessageIsRebuiltOnceByTheExport) {
  ASSERT_TRUE(ok(build()).is_object());
  serve_short_thread(2);
  const test::InvokeRun exported = export_pack();
  ok(exported);
  EXPECT_EQ(count_of(exported.out, R"("event":"varnelith-complete")"), 1u) << exported.err;
  EXPECT_NE(emails().find("Reply."), std::string::npos);
  const json::Value stored = snapshot();
  EXPECT_EQ(json::write_compact(*stored.find("email_threads")->find(gmail_short_thread)), "2");
  // The rebuilt thread keeps its document's name.
  EXPECT_TRUE(fs::exists(pack_ / "individual" / "budget.md"));
  EXPECT_FALSE(fs::exists(pack_ / "individual" / "budget-2.md"));

  // Nothing changed since: the next export rebuilds nothing.
  const test::InvokeRun again = run("export_llm_context_shape", R"({"projectId":)" + q(id_) + "}");
  ok(again);
  EXPECT_EQ(count_of(again.out, R"("event":"varnelith-complete")"), 0u) << again.err;
}

TEST_F(MailBuildE2e, ThreadThatCannotBeCountedGivesTheWarningNotARebuild) {
  // Built while the short thread could not be fetched: it is recorded as not fetched.
  server_.on("GET", std::string(gmail_root) + "/threads/t2", Reply{503, "busy"});
  const test::InvokeRun built = build();
  ASSERT_TRUE(ok(built).is_object());
  EXPECT_NE(built.err.find("[ERROR] [varnelith] Failed to fetch email thread t2: "), std::string::npos) << built.err;
  const json::Value stored = snapshot();
  EXPECT_EQ(stored.find("email_threads")->find(gmail_short_thread), nullptr);
  EXPECT_EQ(json::write_compact(*stored.find("unfetched_email_threads")), R"([")" + gmail_short_thread + R"("])");

  for (const bool provider_back : {false, true}) {
    SCOPED_TRACE(provider_back);
    // Whether or not the provider answers again, the export keeps the pack and says so.
    if (provider_back) serve_short_thread(1);
    const test::InvokeRun exported = export_pack();
    ok(exported);
    EXPECT_EQ(count_of(exported.out, R"("event":"varnelith-complete")"), 0u) << exported.err;
    EXPECT_EQ(count_of(exported.out, R"("event":"qv://export-warning")"), 1u) << exported.out;
  }

  // A thread whose live count fails after a good build: the warning again, no rebuild.
  serve_short_thread(1);
  ASSERT_TRUE(ok(build()).is_object());
  server_.on("GET", std::string(gmail_root) + "/threads/t2", Reply{503, "busy"});
  const test::InvokeRun exported = run("export_llm_context_shape", R"({"projectId":)" + q(id_) + "}");
  ok(exported);
  EXPECT_EQ(count_of(exported.out, R"("event":"varnelith-complete")"), 0u) << exported.err;
  EXPECT_EQ(count_of(exported.out, R"("event":"qv://export-warning")"), 1u) << exported.out;
  EXPECT_NE(exported.err.find("[WARN] [export_gate] email count check failed for " + gmail_short_thread),
            std::string::npos)
      << exported.err;
}

TEST_F(MailBuildE2e, RepeatedFilesStillCountAsDownloads) {
  // 51 copies of one file: the first is converted, 49 point at it, the 51st meets the download limit.
  std::vector<std::string> parts = {text_part("Many copies.")};
  for (int k = 1; k <= 51; ++k) {
    // Appended, not "C" + std::to_string(k): GCC 12 at -O3 draws a false -Wrestrict from that.
    const std::string id = std::string(1, 'C').append(std::to_string(k));
    parts.push_back(attachment_part(std::string("copy").append(std::to_string(k)).append(".txt"), "text/plain", id, 10));
    server_.on("GET", std::string(gmail_root) + "/messages/g-c/attachments/" + id,
               Reply{200, R"({"data":")" + b64url("Same words.") + R"("})"});
  }
  server_.on("GET", std::string(gmail_root) + "/threads/t4",
             Reply{200, R"({"id":"t4","messages":[)" + gmail_message("g-c", "t4", 5, "Copies", parts) + "]}"});
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" +
                               q("gmail-thread://g1/t4") + "]}}"));
  ASSERT_TRUE(ok(build()).is_object());
  const std::string text = emails();
  EXPECT_EQ(count_of(text, "(same attachment as message 1)"), 49u);
  EXPECT_NE(text.find("- copy51.txt (text/plain, 10 B) — skipped (thread attachment download limit reached)"),
            std::string::npos);
  EXPECT_EQ(count_of(text, "Same words."), 1u);
  EXPECT_TRUE(server_.requests_to(std::string(gmail_root) + "/messages/g-c/attachments/C51").empty());
}

TEST_F(MailBuildE2e, ALinkInThePlaceOfTheTemporaryFolderStopsTheBuildAndRemovesNothingThroughIt) {
  // A leftover-looking attachment file in another folder, reached through a link named "tmp".
  const fs::path elsewhere = root_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path kept = elsewhere / "email_att_kept.txt";
  { std::ofstream(kept) << "not ours"; }
  fs::create_directories(pack_);
  fs::create_directory_symlink(elsewhere, pack_ / "tmp");

  const test::InvokeRun built = build();
  const auto lines = json_lines(built.out);
  ASSERT_FALSE(lines.empty()) << built.err;
  const json::Value* err = lines.back().find("err");
  ASSERT_NE(err, nullptr) << built.out;
  EXPECT_NE(err->as_string().find("is a link or a file, not a folder of its own"), std::string::npos) << err->as_string();
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(fs::directory_iterator(elsewhere)->path(), kept);
}

// The text of every Markdown file under a folder (an export's bundle files).
std::string markdown_under(const fs::path& folder) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".md") text += test::read_file(entry.path());
  }
  return text;
}

// A conversation that cannot be fetched again keeps its document whole, whichever way the fetch
// fails: its attachment sections under their own headings, and its lines pointing at them by id,
// in the pack and in the export.
TEST_F(MailBuildE2e, AKeptConversationKeepsItsAttachmentsAndTheirReferences) {
  // A note beside the conversation, so that a build whose conversation fails still has a document.
  const fs::path note = home() / "note.txt";
  { std::ofstream(note) << "Berth four is free on Monday.\n"; }
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(outlook_thread) + "," +
                               q(note.string()) + "]}}"));
  ASSERT_TRUE(ok(build()).is_object());
  const auto expect_whole = [](const std::string& text) {
    EXPECT_EQ(count_of(text, "# minutes.txt\n"), 1u) << text.substr(0, 4000);
    EXPECT_EQ(count_of(text, "Minutes of the meeting."), 1u);
    EXPECT_NE(text.find("- minutes.txt (text/plain, 20 B) \u2192 [ref: ctx_"), std::string::npos) << text.substr(0, 4000);
    EXPECT_EQ(count_of(text, "{{ctx:"), 0u);
  };
  expect_whole(emails());

  const auto expired = utils::rfc3339_utc(std::chrono::system_clock::now() - std::chrono::hours(1));
  struct Fault {
    const char* name;
    std::function<void()> apply;
  };
  const std::vector<Fault> faults = {
      // A passing failure: an item its source answers 404 for leaves the pack instead.
      {"the service fails",
       [&] { server_.on("GET", "/v1.0/me/messages", Reply{503, R"({"error":{"code":"serviceNotAvailable"}})"}); }},
      {"the renewal is refused",
       [&] {
         serve_graph();
         ASSERT_TRUE(utils::store_microsoft_tokens("m1", "ada@outlook.example", "ma", "mr", expired, {"Mail.Read"}).ok());
         server_.on("POST", "/common/oauth2/v2.0/token", Reply{400, R"({"error":"invalid_grant"})"});
       }},
      {"the key is lost",
       [&] {
         ASSERT_NO_FATAL_FAILURE(sign_in_both("Mail.Read"));
         fs::remove(app_data_ / "Varnelith" / "accounts.key");
       }},
  };
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    fault.apply();
    const json::Value outcome = ok(build());
    ASSERT_TRUE(outcome.is_object());
    EXPECT_EQ(json::write_compact(*outcome.find("not_refreshed")), "1") << json::write_compact(outcome);
    expect_whole(emails());
  }
  const test::InvokeRun exported = export_pack();
  expect_whole(markdown_under(root_.path() / ("Exports" + std::to_string(exports_))));
}

TEST_F(MailBuildE2e, SummaryScanCountsTheMessagesOfEveryThread) {
  // Threads of 2, 5 and 1 messages: 8 in all.
  serve_short_thread(5);
  server_.on("GET", std::string(gmail_root) + "/threads/t3",
             Reply{200, R"({"id":"t3","messages":[)" + gmail_message("g-m9", "t3", 9, "Solo", {text_part("One.")}) + "]}"});
  ok(run("update_project", R"({"projectId":)" + q(id_) + R"(,"updates":{"selected_paths":[)" + q(gmail_thread) + "," +
                               q(gmail_short_thread) + "," + q("gmail-thread://g1/t3") + "]}}"));
  const json::Value scan = ok(run("varnelith_summary_scan", R"({"projectId":)" + q(id_) + "}"));
  EXPECT_EQ(json::write_compact(*scan.find("email_thread_count")), "3");
  EXPECT_EQ(json::write_compact(*scan.find("email_message_count")), "8");
}

}  // namespace
}  // namespace vl
