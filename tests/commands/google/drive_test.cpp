// The Drive browsing commands against a fake Drive API: the query expression and the exact order
// of the request's parameters, paging a folder to its end, the replies, and each call's error texts.
#include "commands/google/drive.hpp"

#include <gtest/gtest.h>

#include "commands/account_fixture.hpp"
#include "json/writer.hpp"

namespace {

using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using Recorded = FakeHttpServer::Recorded;
namespace commands = vl::commands;

// Serves both as the route on the fake server and as the start of the expected targets.
constexpr const char* files_path = "/drive/v3/files";
// The commas and parentheses stay as they are here, while the value of q before them is
// percent-encoded. A page token, when given, comes after this part.
constexpr const char* fields_and_order =
    "&fields=nextPageToken,files(id,name,mimeType,size,modifiedTime,parents,webViewLink,iconLink,thumbnailLink)"
    "&orderBy=folder,name&pageSize=100";

class Drive : public vl::test::AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    // An hour of validity is enough for g1's stored token to be sent as it is, so the tests using
    // g1 see no renewal request.
    add_google("g1", "gtoken", "r", in_seconds(3600));
    // A default empty listing. Tests that need another answer register the same path again, and
    // the later reply takes its place.
    server_.on("GET", files_path, Reply{200, R"({"files":[]})"});
  }
  // On an error reply this records a failure and returns an empty string, so the caller's
  // comparison never reads a missing value.
  std::string compact(const vl::commands::Reply& reply) {
    EXPECT_TRUE(reply.ok()) << reply.error().text;
    return reply.ok() ? vl::json::write_compact(*reply) : std::string();
  }
  std::string error_of(const vl::commands::Reply& reply) {
    EXPECT_FALSE(reply.ok());
    return reply.ok() ? std::string() : reply.error().text;
  }
  // Needs at least one request to have reached the server, as back() on an empty list is
  // undefined.
  std::string last_target() const { return server_.requests().back().target; }
};

TEST_F(Drive, QueryExpressions) {
  using O = std::optional<std::string>;
  struct Case {
    O folder, query;
    std::string expression;
  };
  // Without a folder the expression falls back to root, and the case of a given id is kept. Quotes
  // and backslashes are escaped: o'k\x becomes o\'k\\x. A query replaces the whole expression,
  // even when it is empty, so the folder and the trashed filter are then gone.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "'root' in parents and trashed = false"},
      {"root", std::nullopt, "'root' in parents and trashed = false"},
      {"Root", std::nullopt, "'Root' in parents and trashed = false"},
      {"f1", std::nullopt, "'f1' in parents and trashed = false"},
      {R"(o'k\x)", std::nullopt, R"('o\'k\\x' in parents and trashed = false)"},
      {"f1", "name contains 'plan'", "name contains 'plan'"},
      {std::nullopt, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(commands::drive_list_expression(c.folder, c.query), c.expression);
}

TEST_F(Drive, ListRequestTargets) {
  using O = std::optional<std::string>;
  struct Case {
    O folder, query, page_token;
    std::string target;
  };
  const std::string f = std::string(files_path) + "?q=";
  // Spaces are sent as %20 and not as a plus sign, and the slash in a token as %2F, so "t/1 2"
  // ends up as t%2F1%202. An empty token still sends pageToken= with no value, while a missing one
  // leaves the parameter out.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, f + "%27root%27%20in%20parents%20and%20trashed%20%3D%20false" + fields_and_order},
      {"root", std::nullopt, std::nullopt, f + "%27root%27%20in%20parents%20and%20trashed%20%3D%20false" + fields_and_order},
      {"ROOT", std::nullopt, "", f + "%27ROOT%27%20in%20parents%20and%20trashed%20%3D%20false" + fields_and_order + "&pageToken="},
      {R"(a'b\c)", std::nullopt, "t/1 2",
       f + "%27a%5C%27b%5C%5Cc%27%20in%20parents%20and%20trashed%20%3D%20false" + fields_and_order + "&pageToken=t%2F1%202"},
      {"ignored", "mimeType='x'", std::nullopt, f + "mimeType%3D%27x%27" + fields_and_order},
      {std::nullopt, "", std::nullopt, f + fields_and_order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The server's answer is the same for each row, so only the target can tell the rows apart.
    EXPECT_EQ(compact(commands::list_drive_files(ctx_, "g1", c.folder, c.query, c.page_token)),
              R"({"files":[],"next_page_token":null,"omitted_count":null})");
    EXPECT_EQ(last_target(), c.target);
    EXPECT_EQ(server_.requests().back().header("Authorization"), "Bearer gtoken");
  }
  // The shared listing takes no folder or query. Its expression is fixed, and only the page token
  // varies.
  EXPECT_EQ(compact(commands::list_shared_drive_files(ctx_, "g1", "p")),
            R"({"files":[],"next_page_token":null,"omitted_count":null})");
  EXPECT_EQ(last_target(), f + "sharedWithMe%20%3D%20true%20and%20trashed%20%3D%20false" + fields_and_order + "&pageToken=p");
}

TEST_F(Drive, FolderPagedToItsEnd) {
  // 250 children: 100, 100 and 50, each page asked for with the token of the one before.
  auto page = [](int first, int count, const char* next) {
    // The last page carries an explicit null token instead of leaving the field out, and the
    // command must read that as the end.
    std::string out = R"({"nextPageToken":)" + std::string(next ? std::string("\"") + next + "\"" : "null") +
                      R"(,"files":[)";
    for (int k = first; k < first + count; ++k) {
      if (k > first) out += ",";
      // k gives both the id and the size, and the size is written as a JSON string, the form the
      // reader expects.
      out += R"({"id":"f)" + std::to_string(k) + R"(","name":"n","mimeType":"text/plain","size":")" +
             std::to_string(k) + R"(","parents":["folder-1"]})";
    }
    return out + "]}";
  };
  // The first request has no token and falls through to the first page. The handler holds page by
  // reference, so it may only be called while this test body is running.
  server_.on("GET", files_path, [&](const Recorded& r) {
    if (r.target.find("pageToken=B") != std::string::npos) return Reply{200, page(200, 50, nullptr)};
    if (r.target.find("pageToken=A") != std::string::npos) return Reply{200, page(100, 100, "B")};
    return Reply{200, page(0, 100, "A")};
  });
  std::optional<std::string> token;
  std::vector<std::size_t> sizes;
  // Stops a listing that never ends: the loop gives up after ten requests. A correct run makes
  // three, with no token, then A, then B.
  int calls = 0;
  do {
    auto reply = commands::list_drive_files(ctx_, "g1", "folder-1", std::nullopt, token);
    ASSERT_TRUE(reply.ok()) << reply.error().text;
    sizes.push_back(reply->find("files")->as_array().size());
    const auto* next = reply->find("next_page_token");
    // A null token becomes nullopt, which ends the loop.
    token = next->is_null() ? std::nullopt : std::optional<std::string>(next->as_string());
  } while (token && ++calls < 10);
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));
}

TEST_F(Drive, FilesConvertedAsTheyCome) {
  // Three records: one with few fields and an unknown one (kind), one complete, and one whose size
  // is text but not a number.
  server_.on("GET", files_path,
             Reply{200, R"({"files":[{"id":"d1","name":"Docs","mimeType":"application/vnd.google-apps.folder",)"
                        R"("kind":"drive#file"},{"id":"f2","name":"a.pdf","mimeType":"application/pdf","size":"1048576",)"
                        R"("modifiedTime":"2024-01-02T03:04:05.000Z","parents":["root"],"webViewLink":"https://v",)"
                        R"("iconLink":"https://i","thumbnailLink":"https://t"},)"
                        R"({"id":"f3","name":"b","mimeType":"text/plain","size":"12a"}],"nextPageToken":"nx"})"});
  // Missing fields come out as null, except parents, which becomes an empty list, and kind is
  // dropped. The size "1048576" turns into a number, while "12a" gives null and does not fail the
  // page.
  EXPECT_EQ(compact(commands::list_drive_files(ctx_, "g1", std::nullopt, std::nullopt, std::nullopt)),
            R"({"files":[{"id":"d1","name":"Docs","mime_type":"application/vnd.google-apps.folder","size":null,)"
            R"("modified_time":null,"parents":[],"web_view_link":null,"icon_link":null,"thumbnail_link":null},)"
            R"({"id":"f2","name":"a.pdf","mime_type":"application/pdf","size":1048576,)"
            R"("modified_time":"2024-01-02T03:04:05.000Z","parents":["root"],"web_view_link":"https://v",)"
            R"("icon_link":"https://i","thumbnail_link":"https://t"},)"
            R"({"id":"f3","name":"b","mime_type":"text/plain","size":null,"modified_time":null,"parents":[],)"
            R"("web_view_link":null,"icon_link":null,"thumbnail_link":null}],"next_page_token":"nx","omitted_count":null})");
}

TEST_F(Drive, SingleFile) {
  // The route is registered in encoded form. The slash in the id has to travel as %2F, or the id
  // would split into two path segments.
  server_.on("GET", "/drive/v3/files/a%2Fb%20c",
             Reply{200, R"({"id":"a/b c","name":"Plan","mimeType":"application/vnd.google-apps.document"})"});
  EXPECT_EQ(compact(commands::get_drive_file(ctx_, "g1", "a/b c")),
            R"({"id":"a/b c","name":"Plan","mime_type":"application/vnd.google-apps.document","size":null,)"
            R"("modified_time":null,"parents":[],"web_view_link":null,"icon_link":null,"thumbnail_link":null})");
  // A single file names its fields directly, without the files(...) wrapper, and sends no order or
  // page size.
  EXPECT_EQ(last_target(), "/drive/v3/files/a%2Fb%20c?fields=id,name,mimeType,size,modifiedTime,parents,webViewLink,"
                           "iconLink,thumbnailLink");
}

TEST_F(Drive, ErrorTexts) {
  // One reply serves both listing commands, so the differing prefixes show which command built the
  // text.
  server_.on("GET", files_path, Reply{401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"});
  EXPECT_EQ(error_of(commands::list_drive_files(ctx_, "g1", std::nullopt, std::nullopt, std::nullopt)),
            R"(List Drive files failed: 401 Unauthorized - {"error":{"code":401,"message":"Invalid Credentials"}})");
  EXPECT_EQ(server_.request_count(), 1u);  // no renewal, no retry
  EXPECT_EQ(error_of(commands::list_shared_drive_files(ctx_, "g1", std::nullopt)),
            R"(List shared Drive files failed: 401 Unauthorized - {"error":{"code":401,"message":"Invalid Credentials"}})");
  // The error body is read in its charset and never cut.
  const std::string long_body(10'000, 'e');
  // Byte E9 is é in ISO-8859-1 and must come out as the two UTF-8 bytes C3 A9. The space after
  // each escape also ends it, since a hex escape takes in every hex digit that follows.
  server_.on("GET", "/drive/v3/files/x", Reply{.status = 404, .body = "caf\xe9 " + long_body,
                                                .content_type = "text/plain; charset=ISO-8859-1"});
  EXPECT_EQ(error_of(commands::get_drive_file(ctx_, "g1", "x")), "Get Drive file failed: 404 Not Found - caf\xc3\xa9 " + long_body);

  // A bad record fails the whole page, without the reader's detail.
  for (const char* body : {R"({"files":[{"id":"a","mimeType":"x"}]})", R"({"files":[{"id":"a","name":"n","mimeType":"x","size":12}]})",
                           R"({"files":[{"id":"a","name":"n","MimeType":"x"}]})", R"({"files":[]} x)"}) {
    // In turn: a record without a name, a size given as a number, a key in the wrong case, and
    // text after the end of the JSON. The number 12 fails the page, although the unreadable text
    // "12a" in the conversion test only gave null.
    SCOPED_TRACE(body);
    server_.on("GET", files_path, Reply{200, body});
    EXPECT_EQ(error_of(commands::list_drive_files(ctx_, "g1", std::nullopt, std::nullopt, std::nullopt)),
              "Failed to parse Drive file list: error decoding response body");
    EXPECT_EQ(error_of(commands::list_shared_drive_files(ctx_, "g1", std::nullopt)),
              "Failed to parse shared Drive file list: error decoding response body");
  }
  // A repeated key is refused; neither of the two ids wins.
  server_.on("GET", "/drive/v3/files/x", Reply{200, R"({"id":"x","id":"y","name":"n","mimeType":"m"})"});
  EXPECT_EQ(error_of(commands::get_drive_file(ctx_, "g1", "x")), "Failed to parse Drive file: error decoding response body");
  // These are accepted as an empty listing: files missing, files null, and blank lines around the
  // JSON.
  for (const char* body : {"{}", R"({"files":null})", "\n\n{\"files\":[]}\n\n"}) {
    server_.on("GET", files_path, Reply{200, body});
    EXPECT_EQ(compact(commands::list_drive_files(ctx_, "g1", std::nullopt, std::nullopt, std::nullopt)),
              R"({"files":[],"next_page_token":null,"omitted_count":null})");
  }

  // Nothing listening: each command's send text.
  vl::utils::RemoteEndpoints closed = endpoints_;
  {
    // The inner server lives just long enough to supply an address. It is gone at the closing
    // brace, so calls to that address fail to connect.
    FakeHttpServer gone;
    closed.drive = gone.base_url();
  }
  // Only the drive address differs from the fixture's endpoints, and the change lasts for the rest
  // of this test.
  ctx_.endpoints = closed;
  for (const auto& [reply, prefix] :
       {std::pair{commands::list_drive_files(ctx_, "g1", std::nullopt, std::nullopt, std::nullopt),
                  "Failed to list Drive files: "},
        std::pair{commands::list_shared_drive_files(ctx_, "g1", std::nullopt), "Failed to list shared Drive files: "},
        std::pair{commands::get_drive_file(ctx_, "g1", "x"), "Failed to get Drive file: "}}) {
    const auto text = error_of(reply);
    // What follows the prefix comes from the failed connection and can vary by system, so the
    // check only asks that there is something.
    EXPECT_TRUE(text.starts_with(prefix) && text.size() > std::string_view(prefix).size()) << text;
  }
  // The token step's error, and no request.
  const std::size_t before = server_.request_count();
  // The account lookup fails before any Drive call is built, so its text carries none of the Drive
  // prefixes.
  EXPECT_EQ(error_of(commands::get_drive_file(ctx_, "nobody", "x")), "No tokens found for account: nobody");
  EXPECT_EQ(server_.request_count(), before);
}

TEST_F(Drive, ExpiredTokenRenewedOnceBeforeTheCall) {
  // The token still has 60 seconds left, yet it counts as due for renewal, unlike g1's with 3600.
  add_google("g2", "old", "r2", in_seconds(60));
  server_.on("POST", "/functions/v1/google-oauth-token-refresh", Reply{200, R"({"access_token":"new","expires_in":3600})"});
  ASSERT_TRUE(commands::list_drive_files(ctx_, "g2", std::nullopt, std::nullopt, std::nullopt).ok());
  const auto seen = server_.requests();
  // An assertion and not an expectation, because the lines below index both entries. Two requests
  // mean one renewal and one listing.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/functions/v1/google-oauth-token-refresh");
  // The listing must carry the token just received, not the old one read before the renewal.
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer new");
}

}  // namespace
