// Google Drive file listings and single files.
#include "commands/google/drive.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "commands/accounts/account_refresh.hpp"
#include "commands/google/google_request.hpp"
#include "json/record.hpp"
#include "model/drive_api.hpp"
#include "model/drive_replies.hpp"
#include "utils/url.hpp"

namespace vl::commands {
namespace {

using utils::percent_encode;

// Answers Drive listings and single-file requests with one GET each, sent after a fresh access
// token was obtained for the account. The two listing commands differ only in their q expression
// and error texts; list_page builds the address, has the answer parsed and turns each API file
// into the reply's form. A single file goes through the same token, GET and conversion steps
// without a page around it. An error at any step ends the call with that error.
constexpr GoogleCallTexts list_texts{"Failed to list Drive files: ", "List Drive files failed: ",
                                     "Failed to parse Drive file list: ", false};
// The closing false is reader_detail: a parse error then ends at the fixed decoding text, without
// the parser's own message.
constexpr GoogleCallTexts shared_texts{"Failed to list shared Drive files: ", "List shared Drive files failed: ",
                                       "Failed to parse shared Drive file list: ", false};
constexpr GoogleCallTexts file_texts{"Failed to get Drive file: ", "Get Drive file failed: ",
                                     "Failed to parse Drive file: ", false};

constexpr std::string_view shared_expression = "sharedWithMe = true and trashed = false";

std::string files_root(const utils::RemoteEndpoints& endpoints) { return endpoints.drive + "/drive/v3/files"; }

Reply list_page(Context& ctx, std::string_view account_id, std::string_view expression,
                const std::optional<std::string>& page_token, const GoogleCallTexts& texts) {
  VL_TRY(const std::string token, get_fresh_drive_access_token(ctx.endpoints, account_id));
  // Only the expression is encoded; the fields and the order are constants that go in as written.
  // nextPageToken has to be named in fields, because Drive returns just what is asked for and the
  // next page could not be reached without it.
  std::string url = fmt::format("{}?q={}&fields=nextPageToken,files({})&orderBy={}&pageSize={}", files_root(ctx.endpoints),
                                percent_encode(expression), drive_file_fields, drive_order_by, drive_page_size);
  if (page_token) url += "&pageToken=" + percent_encode(*page_token);
  VL_TRY(model::DriveApiFileList list, google_get_parsed(token, url, texts, model::parse_drive_file_list));
  model::DriveFilePage page;
  // An answer without a files list gives an empty page, not an error.
  if (list.files) {
    page.files.reserve(list.files->size());
    for (auto& file : *list.files) page.files.push_back(model::drive_file_info_from_api(std::move(file)));
  }
  page.next_page_token = std::move(list.next_page_token);
  return json::to_value(page);
}

}  // namespace

std::string drive_list_expression(const std::optional<std::string>& folder_id, const std::optional<std::string>& query) {
  // An empty string also counts as a query here, and folder_id is then ignored.
  if (query) return *query;
  if (!folder_id || *folder_id == "root") return "'root' in parents and trashed = false";
  std::string quoted = "'";
  for (const char c : *folder_id) {
    // The backslash keeps a quote inside the id from ending the literal early: a'b becomes 'a\'b'
    // in the expression.
    if (c == '\\' || c == '\'') quoted += '\\';
    quoted += c;
  }
  return quoted + "' in parents and trashed = false";
}

Reply list_drive_files(Context& ctx, std::string account_id, std::optional<std::string> folder_id,
                       std::optional<std::string> query, std::optional<std::string> page_token) {
  return list_page(ctx, account_id, drive_list_expression(folder_id, query), page_token, list_texts);
}

Reply list_shared_drive_files(Context& ctx, std::string account_id, std::optional<std::string> page_token) {
  return list_page(ctx, account_id, shared_expression, page_token, shared_texts);
}

Reply get_drive_file(Context& ctx, std::string account_id, std::string file_id) {
  VL_TRY(const std::string token, get_fresh_drive_access_token(ctx.endpoints, account_id));
  // The id is encoded so that a slash or question mark in it stays inside its one path segment.
  const std::string url =
      fmt::format("{}/{}?fields={}", files_root(ctx.endpoints), percent_encode(file_id), drive_file_fields);
  VL_TRY(model::DriveApiFile file, google_get_parsed(token, url, file_texts, model::parse_drive_file));
  return json::to_value(model::drive_file_info_from_api(std::move(file)));
}

}  // namespace vl::commands
