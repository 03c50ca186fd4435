// The front end's files compiled into the program and the rules by which a request path finds
// one: every path that names no file gets the page "index.html", so routes of the single-page
// interface load it too.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vl::platform {

struct EmbeddedAsset {
  std::string_view path;  // "/index.html", "/assets/index-1a2b.js"
  std::span<const unsigned char> bytes;
};

inline constexpr std::string_view index_asset_path = "/index.html";

struct ServedAsset {
  const EmbeddedAsset* asset;
  std::string mime_type;
};

// One trailing "/" is removed and the path percent-decoded. Empty means "index.html";
// otherwise the leading "/" is dropped. The table is searched for the path, the path with
// ".html", the path with "/index.html", then "index.html". None only when the table lacks even that.
std::optional<ServedAsset> find_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view request_path);

// From the extension, else from the first bytes; "application/octet-stream" when neither tells.
std::string mime_type_for(std::string_view path, std::span<const unsigned char> bytes);

}  // namespace vl::platform
