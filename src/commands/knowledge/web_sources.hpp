// A project's web sources (table online_sources): listing, adding by normalised address, deleting,
// and the refresh of a source's Open Graph data from its page.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"
#include "model/knowledge_replies.hpp"
#include "utils/http.hpp"
#include "varnelith_core/fetch/web_page.hpp"

namespace vl::commands::knowledge {

// The WHATWG serialisation of the address without its fragment; failure "Invalid URL: {reason}".
Result<std::string> normalize_source_url(std::string_view url);

Result<std::vector<model::OnlineSource>> list_online_sources_body(std::string_view project_id);
Result<model::OnlineSource> upsert_online_source_body(std::string_view project_id, std::string_view url);
Result<bool> delete_online_source_body(std::string_view project_id, std::string_view source_id);

// Bounds of one refresh; tests shorten them.
struct RefreshLimits {
  std::chrono::milliseconds total{12'000};  // the whole exchange, connect to the last body byte
  std::uint64_t max_body_bytes = core::web_page_max_bytes;
  long max_redirects = 10;
  // Which addresses count as public; tests let a server of theirs on this machine play a public host.
  utils::http::AddressTable address_table = utils::http::non_public_ranges();
};
Result<void> refresh_online_source_metadata_body(std::string_view project_id, std::string_view source_id,
                                                 const RefreshLimits& limits = {});

// The content of the first meta tag that carries the key (property or name, either quote);
// the raw text is searched, case-sensitively, and nothing is decoded.
std::optional<std::string> parse_open_graph_meta(std::string_view page, std::string_view key);
// An image value made absolute against the page's address; unchanged when it already is or when
// either does not parse.
std::string resolve_og_image_url(std::string_view page, std::string_view image);

// "Varnelith/1.0 (+{product site})".
std::string refresh_user_agent();

}  // namespace vl::commands::knowledge
