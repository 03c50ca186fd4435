// The frame of every GET to Microsoft Graph: the bearer token, one error-text form, and one
// "[ERROR]" line on standard error for each error answer. The caller takes the token first and
// parses the body; nothing here reads the account store or renews tokens.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/result.hpp"
#include "utils/http.hpp"

namespace vl::commands {

// Limits of a Graph request: connect timeout and stall guard as usual, the body capped (JSON
// replies at utils::http::json_reply_max_bytes); a longer body is "Microsoft Graph read body: …".
utils::http::Limits graph_limits(std::uint64_t max_body_bytes = utils::http::json_reply_max_bytes);

// The body text of a 2xx answer, read in the charset of its content type (UTF-8 when none). Failures: "Microsoft Graph request failed: {}", "Microsoft
// Graph read body: {}", "Microsoft Graph HTTP {status}: {cut body}".
Result<std::string> graph_send_get(std::string_view access_token, const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& extra_headers,
                                   const utils::http::Limits& limits);
Result<std::string> graph_get(std::string_view access_token, const std::string& url,
                              const utils::http::Limits& limits);
// The raw body of a 2xx answer. Failures as above, with "Permission denied (403). {cut body}" for
// a 403.
Result<std::string> graph_get_bytes(std::string_view access_token, const std::string& url,
                                    const utils::http::Limits& limits);

// Two GETs in flight together: both bodies once both succeed; as soon as either fails, that
// error, and the other request is abandoned.
Result<std::pair<std::string, std::string>> graph_get_both(std::string_view access_token, const std::string& first_url,
                                                           const std::string& second_url,
                                                           const utils::http::Limits& limits);

// A body of at most 4000 bytes as it is; a longer one cut to at most 4000 bytes (never inside a
// character) and followed by "… (truncated)".
std::string truncate_graph_error_body(std::string_view body);

// A page link (`@odata.nextLink`, or the page token the front end hands back) may be followed with
// the bearer token only when its scheme and authority (host and port, ASCII case ignored) are
// exactly those of `graph_base` (RemoteEndpoints::graph): no user name or password, no other
// port, and no white space, control character, backslash or non-ASCII byte anywhere. Fails with
// "Refusing the Microsoft Graph page link {link}: not an address of {graph_base}".
Result<void> check_graph_page_link(std::string_view link, std::string_view graph_base);

}  // namespace vl::commands
