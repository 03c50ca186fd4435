// Connected accounts: six keys for Google, seven for Microsoft, the reason only when an account
// needs reconnecting, and the OneNote scope test.
#include "model/account_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;

TEST(ConnectedAccount, LeavesOutOneNoteReadinessForGoogle) {
  // The sixth member is the optional OneNote readiness. With nullopt its key is left out
  // altogether, not written as null; needs_reconnect is not given and comes out false.
  ConnectedAccount google{"g1", "a@example.com", "google", "2024-03-05T14:07:09+00:00", {"openid", "email"},
                          std::nullopt};
  EXPECT_EQ(vl::json::to_compact(google),
            R"({"account_id":"g1","email":"a@example.com","provider":"google",)"
            R"("connected_at":"2024-03-05T14:07:09+00:00","scopes":["openid","email"],"needs_reconnect":false})");
  // An engaged false is still written, so a Microsoft account that is not ready differs from one
  // with no readiness at all. The connection time is plain text here: "t" is written as given.
  ConnectedAccount microsoft{"m1", "b@example.com", "microsoft", "t", {}, false};
  EXPECT_EQ(vl::json::to_compact(microsoft),
            R"({"account_id":"m1","email":"b@example.com","provider":"microsoft","connected_at":"t",)"
            R"("scopes":[],"microsoft_onenote_ready":false,"needs_reconnect":false})");
  // The reason is the last member and the last key. The two accounts above have none, and their
  // text ends at needs_reconnect.
  ConnectedAccount marked{"g2", "c@example.com", "google", "t", {}, std::nullopt, true, "Google refused to renew access"};
  EXPECT_EQ(vl::json::to_compact(marked),
            R"({"account_id":"g2","email":"c@example.com","provider":"google","connected_at":"t","scopes":[],)"
            R"("needs_reconnect":true,"reconnect_reason":"Google refused to renew access"})");
}

TEST(ConnectedAccount, OneNoteReadyNeedsTheWholeScope) {
  const std::vector<std::string> all = {"openid", "offline_access", "User.Read", "Mail.Read", "Files.Read",
                                        "Notes.Read"};
  // One matching entry anywhere in the list is enough, and the other scopes don't matter.
  EXPECT_TRUE(has_notes_read_scope(all));
  EXPECT_TRUE(has_notes_read_scope({"notes.read"}));
  // Letter case is ignored, but the whole entry must match: a resource prefix, a longer scope name
  // or a leading space each make it fail below.
  EXPECT_TRUE(has_notes_read_scope({"NOTES.READ"}));
  EXPECT_FALSE(has_notes_read_scope({"openid", "Mail.Read"}));
  EXPECT_FALSE(has_notes_read_scope({"https://graph.microsoft.com/Notes.Read"}));
  EXPECT_FALSE(has_notes_read_scope({"Notes.Read.All"}));
  EXPECT_FALSE(has_notes_read_scope({" Notes.Read"}));
  // An empty scope list means not ready; it is not an error.
  EXPECT_FALSE(has_notes_read_scope({}));
  EXPECT_EQ(vl::json::to_compact(std::vector<ConnectedAccount>{}), "[]");
}

}  // namespace
