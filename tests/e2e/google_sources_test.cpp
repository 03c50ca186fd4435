// The Gmail and Drive commands through varnelith-invoke with the Google APIs pointed at a fake
// peer: labels, a page of messages, a thread of three messages with an attachment, a Drive folder
// and the files shared with the user.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "account_store_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "invoke_runner.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "utils/base64.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

// Prefix shared by the Gmail routes registered on the fake server and by the check of the recorded
// request, so a change here moves both together. It holds no host; the child process gets that
// from child_env().
constexpr const char* root = "/gmail/v1/users/me";

// Each test registers its replies on server_ first, because the child process sends its requests
// while invoke_ok() waits for it. The commands then name account g1, which SetUp() stores, and
// their replies are compared as compact JSON text.
class InvokeGoogleSources : public vl::test::InvokeAccountStoreTest {
 protected:
  void SetUp() override {
    InvokeAccountStoreTest::SetUp();
    // One hour ahead keeps the access token current for the whole test; the endpoints given to the
    // child cover Gmail and Drive only.
    const auto expiry = vl::utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(vl::utils::store_google_tokens("g1", "ada@gmail.example", "ga", "gr", expiry, {"openid"}).ok());
  }
  // Both APIs share one server, so only the path tells them apart: /gmail/v1 or /drive/v3.
  std::map<std::string, std::string> child_env() const {
    return {{"APPDATA", app_data_.string()},
            {"HOME", root_.path().string()},
            {"VARNELITH_TEST_ENDPOINTS",
             R"({"gmail":")" + server_.base_url() + R"(","drive":")" + server_.base_url() + R"("})"}};
  }
  // The reply of one command: its "ok" value, written compact (the line is read back with its keys
  // sorted; compare with sorted()).
  std::string invoke_ok(const std::string& name, const std::string& args) {
    const auto run = vl::test::run_invoke_with_env(child_env(), name, args, root_.path() / "err.txt");
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The whole output is parsed as one JSON value, so this helper suits commands that print a
    // single reply line and no events.
    auto line = vl::json::parse(run.out);
    EXPECT_TRUE(line.ok()) << run.out;
    // EXPECT does not stop the function, so the null checks matter: a reply with no "ok" key fails
    // the test and returns an empty string instead of dereferencing null.
    const vl::json::Value* ok = line.ok() ? line->find("ok") : nullptr;
    EXPECT_TRUE(ok) << run.out << run.err;
    return ok ? vl::json::write_compact(*ok) : std::string();
  }

  // Expected text takes the same parse and write as a reply, so {"b":1,"a":2} and {"a":2,"b":1}
  // compare equal. Array order and explicit nulls still count.
  static std::string sorted(const std::string& text) {
    auto value = vl::json::parse(text);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? vl::json::write_compact(*value) : std::string();
  }

  // GoogleTest builds a new fixture for each test, so routes and recorded requests never carry
  // over, which the request count in the Drive test relies on.
  FakeHttpServer server_;
};

TEST_F(InvokeGoogleSources, GmailLabelsPageAndThread) {
  server_.on("GET", std::string(root) + "/labels",
             Reply{200, R"({"labels":[{"id":"INBOX","name":"INBOX","type":"system"},{"id":"Label_1","name":"Work"}]})"});
  EXPECT_EQ(invoke_ok("list_gmail_labels", R"({"accountId":"g1"})"),
            sorted(R"([{"id":"INBOX","name":"INBOX"},{"id":"Label_1","name":"Work"}])"));

  // The list reply holds ids only. The subjects expected below can come only from the per-message
  // routes, so every id listed here needs its own route.
  server_.on("GET", std::string(root) + "/messages",
             Reply{200, R"({"messages":[{"id":"m1","threadId":"t1"},{"id":"m2","threadId":"t1"}],"nextPageToken":"n2"})"});
  for (const char* id : {"m1", "m2"}) {
    // The string "5" must come back as the number 5; absent headers become null, and absent labels
    // an empty array.
    server_.on("GET", std::string(root) + "/messages/" + id,
               Reply{200, R"({"id":")" + std::string(id) + R"(","threadId":"t1","internalDate":"5",)"
                          R"("payload":{"headers":[{"name":"Subject","value":"Plan"}]}})"});
  }
  EXPECT_EQ(invoke_ok("list_gmail_messages", R"({"accountId":"g1","label":"INBOX","pageToken":null})"),
            sorted(R"({"messages":[{"id":"m1","thread_id":"t1","snippet":null,"subject":"Plan","from":null,"to":null,)"
            R"("date":null,"internal_date":5,"label_ids":[],"attachments":[]},{"id":"m2","thread_id":"t1",)"
            R"("snippet":null,"subject":"Plan","from":null,"to":null,"date":null,"internal_date":5,"label_ids":[],)"
            R"("attachments":[]}],"next_page_token":"n2"})"));
  // Message fetches follow the list request but go to longer paths, so back() is still the list
  // request. A null pageToken adds no query parameter.
  EXPECT_EQ(server_.requests_to(std::string(root) + "/messages").back().target,
            std::string(root) + "/messages?labelIds=INBOX&maxResults=50&format=metadata");

  // The "[" that opens parts is closed by the "]}}" at the end, after the optional attachment.
  // message(2, true) thus yields a text part decoding to "Hello 2" and a plan.pdf part with id A1.
  auto message = [](int k, bool attachment) {
    const std::string body = vl::utils::base64_encode("Hello " + std::to_string(k), vl::utils::Base64Alphabet::url_safe);
    std::string parts = R"([{"filename":"","mimeType":"text/plain","body":{"data":")" + body + R"("}})";
    if (attachment) parts += R"(,{"filename":"plan.pdf","mimeType":"application/pdf","body":{"attachmentId":"A1","size":3}})";
    return R"({"id":"m)" + std::to_string(k) + R"(","threadId":"t1","payload":{"mimeType":"multipart/mixed",)"
           R"("headers":[{"name":"From","value":"ada@example.com"}],"parts":)" + parts + "]}}";
  };
  // Only the middle message has an attachment, so one assigned to the wrong message would show.
  server_.on("GET", std::string(root) + "/threads/t1",
             Reply{200, R"({"id":"t1","messages":[)" + message(1, false) + "," + message(2, true) + "," +
                            message(3, false) + "]}"});
  const std::string thread = invoke_ok("get_gmail_thread", R"({"accountId":"g1","threadId":"t1"})");
  // The part with an empty filename becomes the body, not an attachment. These messages carry no
  // internalDate, hence null here.
  EXPECT_EQ(thread,
            sorted(R"({"thread_id":"t1","messages":[)"
                   R"({"id":"m1","thread_id":"t1","from":"ada@example.com","to":null,"cc":null,"subject":null,)"
                   R"("date":null,"internal_date":null,"snippet":null,"body":"Hello 1","attachments":[]},)"
                   R"({"id":"m2","thread_id":"t1","from":"ada@example.com","to":null,"cc":null,"subject":null,)"
                   R"("date":null,"internal_date":null,"snippet":null,"body":"Hello 2","attachments":[)"
                   R"({"id":"A1","filename":"plan.pdf","mime_type":"application/pdf","size":3}]},)"
                   R"({"id":"m3","thread_id":"t1","from":"ada@example.com","to":null,"cc":null,"subject":null,)"
                   R"("date":null,"internal_date":null,"snippet":null,"body":"Hello 3","attachments":[]}]})"));
}

TEST_F(InvokeGoogleSources, DriveFolderAndSharedFiles) {
  // Both commands request the same path and differ only in the query, so one handler has to pick
  // the reply from the target.
  server_.on("GET", "/drive/v3/files", [](const FakeHttpServer::Recorded& r) {
    if (r.target.find("sharedWithMe") != std::string::npos) {
      return Reply{200, R"({"files":[{"id":"s1","name":"Shared plan","mimeType":"application/pdf","size":"10"}]})"};
    }
    return Reply{200, R"({"files":[{"id":"d1","name":"Sub","mimeType":"application/vnd.google-apps.folder",)"
                      R"("parents":["f1"]}],"nextPageToken":"more"})"};
  });
  EXPECT_EQ(invoke_ok("list_drive_files", R"({"accountId":"g1","folderId":"f1"})"),
            sorted(R"({"files":[{"id":"d1","name":"Sub","mime_type":"application/vnd.google-apps.folder","size":null,)"
            R"("modified_time":null,"parents":["f1"],"web_view_link":null,"icon_link":null,"thumbnail_link":null}],)"
            R"("next_page_token":"more","omitted_count":null})"));
  // Drive's size string "10" becomes a number, and missing parents become an empty array, whereas
  // the folder's missing size above is null.
  EXPECT_EQ(invoke_ok("list_shared_drive_files", R"({"accountId":"g1","pageToken":null})"),
            sorted(R"({"files":[{"id":"s1","name":"Shared plan","mime_type":"application/pdf","size":10,)"
            R"("modified_time":null,"parents":[],"web_view_link":null,"icon_link":null,"thumbnail_link":null}],)"
            R"("next_page_token":null,"omitted_count":null})"));
  // Two requests for two commands: the "more" token is handed to the caller, not followed. The
  // order matches the calls above, and ASSERT guards the indexing below.
  const auto seen = server_.requests_to("/drive/v3/files");
  ASSERT_EQ(seen.size(), 2u);
  // Decoded, the query is 'f1' in parents and trashed = false; the parameters after "&" are left
  // open.
  EXPECT_TRUE(seen[0].target.starts_with("/drive/v3/files?q=%27f1%27%20in%20parents%20and%20trashed%20%3D%20false&"))
      << seen[0].target;
  // "ga" is the token SetUp() stored from this process, so the child must have read it from the
  // shared account store.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer ga");
}

}  // namespace
