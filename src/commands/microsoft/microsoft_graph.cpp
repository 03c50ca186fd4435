// Microsoft Graph commands: three raw probes, OneDrive folders and OneNote pages, Outlook folders,
// folder pages, search, conversations and single messages. Each takes a fresh token, sends one
// request (the folder list two at once) and answers in the program's own records.
#include "commands/microsoft/microsoft_graph.hpp"

#include <fmt/format.h>

#include "commands/accounts/account_refresh.hpp"
#include "commands/microsoft/graph_request.hpp"
#include "json/reader.hpp"
#include "json/record.hpp"
#include "model/drive_replies.hpp"
#include "model/graph_api.hpp"
#include "utils/text.hpp"
#include "utils/url.hpp"
#include "varnelith_core/email/mail_helpers.hpp"

namespace vl::commands {
namespace {

using utils::percent_encode;

// Answers the Microsoft mail, OneDrive and OneNote commands from Graph replies. A command picks an
// address, fetches it through the graph_request functions, parses the body with read_reply and
// converts the items into model records; the probes instead return the parsed JSON as it came. A
// page token replaces the address of the first page and must pass page_link before it is fetched.
// The first step that fails ends the command with its error, so no partly filled reply is
// returned.
constexpr std::string_view message_list_select = "$select=id,conversationId,subject,bodyPreview,receivedDateTime,from";
constexpr int folder_message_page = 100;
// Also the page size when a search comes with an empty query and falls back to listing the folder.
constexpr int search_page = 12;

// Puts `what` in front of the parser's message, so the error tells which reply could not be read.
template <class T>
Result<T> read_reply(std::string_view body, std::string_view what) {
  auto record = json::read_text<T>(body);
  if (!record.ok()) return fail("{}: {}", what, record.error().text);
  return record;
}

// A page token is a whole next-page link of an earlier reply; only the Graph endpoint's own
// address may carry the bearer token.
Result<std::string> page_link(const utils::RemoteEndpoints& endpoints, const std::string& token,
                              std::string_view kind) {
  // The check's own text, which repeats the link, is dropped in favour of one that names only the
  // kind of page.
  if (!check_graph_page_link(token, endpoints.graph).ok()) {
    return fail("Invalid {} page token (expected full nextLink URL)", kind);
  }
  return token;
}

// The address of the page to fetch: the page token when there is one, else the first page's.
Result<std::string> page_url(const utils::RemoteEndpoints& endpoints, const std::optional<std::string>& page_token,
                             std::string_view kind, std::string first_page) {
  // An empty token still counts as a token: it has no origin, so page_link refuses it and the
  // first page is not fetched in its place.
  if (page_token) return page_link(endpoints, *page_token, kind);
  return first_page;
}

// The path is appended to the Graph base as it stands, so it must start with "/" and be encoded
// already.
Reply probe(Context& ctx, std::string_view account_id, std::string_view path) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  VL_TRY(std::string body, graph_get(token, ctx.endpoints.graph + std::string(path), graph_limits()));
  auto value = json::parse(body);
  if (!value.ok()) return fail("JSON error: {}", value.error().text);
  return value;
}

// Each summary gets the same label, so the caller must pass an empty one when the messages may
// come from different folders.
model::MessagePage message_page(const model::ODataMessageList& list, std::string_view label) {
  model::MessagePage page;
  page.messages.reserve(list.value.size());
  for (const auto& item : list.value) page.messages.push_back(core::graph_list_item_to_summary(item, label));
  page.next_page_token = list.next_link;
  return page;
}

// The search's own send: the frame's steps with the ConsistencyLevel header that `$search` needs,
// and its own words for a request that got no answer.
Result<std::string> search_get(std::string_view token, const std::string& url) {
  std::vector<std::pair<std::string, std::string>> headers;
  // Decided from the address and not from the query, so a next-page link that still carries
  // "$search=" gets the header as well.
  if (url.find("$search=") != std::string::npos) headers.emplace_back("ConsistencyLevel", "eventual");
  auto body = graph_send_get(token, url, headers, graph_limits());
  // Must match the start of the text that build_get and received write in graph_request.cpp. If
  // the wording changes there, the test below no longer matches and the general text comes
  // through.
  constexpr std::string_view unsent = "Microsoft Graph request failed: ";
  if (!body.ok() && body.error().text.starts_with(unsent)) {
    return fail("Microsoft Graph search request failed: {}", body.error().text.substr(unsent.size()));
  }
  return body;
}

// The folder id is percent-encoded to remain one path segment, and the newest messages come first.
std::string folder_messages_url(const utils::RemoteEndpoints& endpoints, std::string_view folder_id, int top) {
  return fmt::format("{}/v1.0/me/mailFolders/{}/messages?$top={}&$orderby=receivedDateTime%20desc&{}",
                     endpoints.graph, percent_encode(folder_id), top, message_list_select);
}

}  // namespace

// --- Probes ---

Reply microsoft_graph_me(Context& ctx, std::string account_id) { return probe(ctx, account_id, "/v1.0/me"); }
Reply microsoft_graph_messages(Context& ctx, std::string account_id) {
  return probe(ctx, account_id, "/v1.0/me/messages?$top=10");
}
Reply microsoft_graph_drive_root_children(Context& ctx, std::string account_id) {
  return probe(ctx, account_id, "/v1.0/me/drive/root/children");
}

// --- OneDrive and OneNote ---

Reply list_microsoft_drive_children(Context& ctx, std::string account_id, std::string folder_id,
                                    std::optional<std::string> page_token) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  // The root has a path of its own while other folders are addressed by id: "root" gives
  // "drive/root/children" and "abc" gives "drive/items/abc/children".
  const std::string folder = folder_id == "root" ? std::string("root") : "items/" + percent_encode(folder_id);
  VL_TRY(const std::string url,
         page_url(ctx.endpoints, page_token, "OneDrive",
                  fmt::format("{}/v1.0/me/drive/{}/children?$top=200&$select=id,name,size,lastModifiedDateTime,file,"
                              "folder,package,parentReference",
                              ctx.endpoints.graph, folder)));
  VL_TRY(std::string body, graph_get(token, url, graph_limits()));
  VL_TRY(auto list, read_reply<model::ODataDriveItemList>(body, "Parse OneDrive children"));
  model::DriveFilePage page;
  // Counts within this page only, so the files listed plus the omitted ones equal the items Graph
  // sent. A page can thus be without files and still have a next page.
  std::uint32_t omitted = 0;
  for (const auto& item : list.value) {
    if (core::is_onenote_file_name(item)) {
      ++omitted;
    } else {
      page.files.push_back(core::graph_item_to_drive_file(item, folder_id));
    }
  }
  // The link goes out as the next page token unchanged, and comes back through page_url on the
  // following call.
  page.next_page_token = std::move(list.next_link);
  page.omitted_count = omitted;
  return json::to_value(page);
}

Reply list_microsoft_onenote_pages_flat(Context& ctx, std::string account_id, std::optional<std::string> page_token) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  VL_TRY(const std::string url,
         page_url(ctx.endpoints, page_token, "OneNote",
                  ctx.endpoints.graph + "/v1.0/me/onenote/pages?$top=100&$select=id,title&$expand=parentSection"));
  // The result is examined by hand here, because a 403 needs its own wording before the error is
  // passed on.
  auto body = graph_get(token, url, graph_limits());
  if (!body.ok()) {
    // Only a 403 answer of Graph is a missing permission; the frame writes its status first.
    if (body.error().text.starts_with("Microsoft Graph HTTP 403 ")) {
      return fail("OneNote permission denied (403). Ensure Notes.Read is granted and re-connect the account. {}",
                  body.error().text);
    }
    return body.error();
  }
  VL_TRY(auto list, read_reply<model::ODataOnenotePageList>(*body, "Parse OneNote pages"));
  model::OneNotePageList pages;
  pages.pages.reserve(list.value.size());
  for (auto& item : list.value) {
    // A page without a parent section simply has no section name; that is no reason to fail the
    // list.
    const auto section = item.parent_section ? item.parent_section->display_name : std::nullopt;
    // The id is moved out of the item, so the item must not be read for its id after this.
    pages.pages.push_back(model::onenote_page_info(std::move(item.id), item.title, section));
  }
  pages.next_page_token = std::move(list.next_link);
  return json::to_value(pages);
}

// --- Outlook folders and message lists ---

Reply list_microsoft_mail_folders(Context& ctx, std::string account_id) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  const std::string folders_url =
      ctx.endpoints.graph + "/v1.0/me/mailFolders?$top=50&$orderby=displayName&$select=id,displayName,parentFolderId";
  const std::string inbox_url = ctx.endpoints.graph + "/v1.0/me/mailFolders/inbox?$select=id,displayName";
  // The pair follows the order of the addresses: first the folder list, second the inbox. If
  // either request fails, the command fails, even when the list itself arrived.
  VL_TRY(auto bodies, graph_get_both(token, folders_url, inbox_url, graph_limits()));
  // The inbox is needed before the loop, which recognises it in the list by its id and not by its
  // display name.
  VL_TRY(auto inbox, read_reply<model::GraphMailFolder>(bodies.second, "Parse inbox folder"));
  VL_TRY(auto list, read_reply<model::ODataFolderList>(bodies.first, "Parse mailFolders"));
  std::vector<model::GmailLabel> folders;
  bool inbox_listed = false;
  for (const auto& folder : list.value) {
    // outlook_folder_label may give nothing for a folder, and that folder is then left out of the
    // reply.
    if (auto label = model::outlook_folder_label(folder.id, folder.display_name, inbox.id)) {
      inbox_listed = inbox_listed || label->id == inbox.id;
      folders.push_back(std::move(*label));
    }
  }
  // The list is a single page of at most 50 folders sorted by name, so in a mailbox with more of
  // them the inbox can fall outside it. It is then put in front from its own reply; the flag
  // prevents a second entry when it was listed.
  if (!inbox_listed) folders.insert(folders.begin(), model::outlook_inbox_label(inbox.id, inbox.display_name));
  return json::to_value(folders);
}

// Uses the same label builder as the inbox entry that list_microsoft_mail_folders adds, so the two
// look alike.
Reply get_microsoft_inbox_folder(Context& ctx, std::string account_id) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  VL_TRY(std::string body,
         graph_get(token, ctx.endpoints.graph + "/v1.0/me/mailFolders/inbox?$select=id,displayName", graph_limits()));
  VL_TRY(auto inbox, read_reply<model::GraphMailFolder>(body, "Parse inbox folder"));
  return json::to_value(model::outlook_inbox_label(inbox.id, inbox.display_name));
}

Reply list_microsoft_messages(Context& ctx, std::string account_id, std::string folder_id,
                              std::optional<std::string> page_token) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  // With a page token the folder id no longer affects the address, yet it still labels the
  // messages below. The caller must therefore send the same folder id with each further page.
  VL_TRY(const std::string url, page_url(ctx.endpoints, page_token, "Microsoft messages",
                                        folder_messages_url(ctx.endpoints, folder_id, folder_message_page)));
  VL_TRY(std::string body, graph_get(token, url, graph_limits()));
  VL_TRY(auto list, read_reply<model::ODataMessageList>(body, "Parse messages list"));
  return json::to_value(message_page(list, folder_id));
}

Reply search_microsoft_messages(Context& ctx, std::string account_id, std::string folder_id,
                                std::optional<std::string> search_query, std::optional<std::string> page_token) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  // A query of white space only becomes empty and counts as none. The view points into
  // search_query, which lives until the function returns.
  const std::string_view query = search_query ? text::trim(*search_query) : std::string_view();
  std::string url;
  // The page token wins over the query, since the link already contains the search it continues.
  if (page_token) {
    VL_TRY(url, page_link(ctx.endpoints, *page_token, "Microsoft search"));
  } else if (!query.empty()) {
    // A KQL phrase: backslashes doubled first, then quotes escaped, then the whole quoted.
    const std::string phrase =
        "\"" + text::replace_all(text::replace_all(query, "\\", "\\\\"), "\"", "\\\"") + "\"";
    // For the query a"b the phrase is "a\"b". Escaping quotes first would let the other step
    // double the new backslash and leave the quote bare. The search covers all messages of the
    // account: folder_id is not in this address.
    url = fmt::format("{}/v1.0/me/messages?$search={}&$top={}&{}", ctx.endpoints.graph, percent_encode(phrase),
                      search_page, message_list_select);
  } else {
    // Without a query this is an ordinary folder listing, newest first, only with the smaller
    // page.
    url = folder_messages_url(ctx.endpoints, folder_id, search_page);
  }
  VL_TRY(std::string body, search_get(token, url));
  VL_TRY(auto list, read_reply<model::ODataMessageList>(body, "Parse messages list"));
  // Read from the address so that further pages are judged like the first. Search hits may come
  // from any folder and get an empty label; a folder listing keeps its folder id.
  const bool searched = url.find("$search=") != std::string::npos;
  return json::to_value(message_page(list, searched ? std::string_view() : std::string_view(folder_id)));
}

// --- Conversations and single messages ---

Result<model::MessagePage> list_graph_conversation_messages(const utils::RemoteEndpoints& endpoints,
                                                            std::string_view account_id,
                                                            std::string_view conversation_id) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(endpoints, account_id));
  // OData writes a quote inside a string as two quotes: the id a'b becomes 'a''b'. Without this
  // the id could end the string early and change the filter. Percent-encoding follows, over the
  // whole filter.
  const std::string filter = "conversationId eq '" + text::replace_all(conversation_id, "'", "''") + "'";
  const std::string url = fmt::format("{}/v1.0/me/messages?$filter={}&$top=50&$orderby=receivedDateTime%20desc&{}",
                                      endpoints.graph, percent_encode(filter), message_list_select);
  VL_TRY(std::string body, graph_get(token, url, graph_limits()));
  VL_TRY(auto list, read_reply<model::ODataMessageList>(body, "Parse conversation messages"));
  // The filter spans folders, so no label is given. Only this one page is fetched: a conversation
  // of 70 messages yields 50 and a next page token.
  return message_page(list, "");
}

// The fetch is a separate function that takes the endpoints, so that the thread counter can use it
// without a Context.
Reply list_microsoft_messages_for_conversation(Context& ctx, std::string account_id, std::string conversation_id) {
  VL_TRY(auto page, list_graph_conversation_messages(ctx.endpoints, account_id, conversation_id));
  return json::to_value(page);
}

Reply get_microsoft_message(Context& ctx, std::string account_id, std::string message_id) {
  VL_TRY(std::string token, get_fresh_microsoft_access_token(ctx.endpoints, account_id));
  const std::string url = ctx.endpoints.graph + "/v1.0/me/messages/" + percent_encode(message_id) +
                          "?$select=id,conversationId,subject,bodyPreview,receivedDateTime,from,toRecipients,"
                          "ccRecipients,body,hasAttachments";
  VL_TRY(std::string body, graph_get(token, url, graph_limits()));
  VL_TRY(auto message, read_reply<model::GraphMessageDetail>(body, "Parse message"));
  // The text is chosen in order: the converted body, then the preview when the body is absent or
  // converts to nothing, then an empty string.
  std::string text = message.body ? core::graph_body_to_text(*message.body) : std::string();
  if (text.empty()) text = message.body_preview.value_or("");
  // The detail's fields are repacked as a list item, so single messages and lists share one
  // conversion. The values are matched by position, so their order must follow the members of that
  // type.
  model::MessageSummary summary = core::graph_list_item_to_summary(
      {message.id, message.conversation_id, message.subject, message.body_preview, message.received_date_time,
       message.from},
      "");
  // Replaces the short preview with the full text, so for a single message the snippet carries the
  // whole body.
  summary.snippet = std::move(text);
  summary.to = core::join_email_addresses(message.to_recipients);
  // The folder of a single message is not asked for, so the summary is sent without labels,
  // whatever the conversion made of the empty one.
  summary.label_ids.clear();
  return json::to_value(summary);
}

}  // namespace vl::commands
