// Lookup and MIME types of the embedded front end.
#include "platform/embedded_assets.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "json/unicode.hpp"

namespace vl::platform {
namespace {

// Turns a request path into an entry of the asset table and a MIME type. find_embedded_asset
// normalises the path, tries candidates in order through lookup, and types the first hit with
// mime_type_for, which goes by extension and falls back to sniff. Results point into the caller's
// table, which must outlive them.
const EmbeddedAsset* lookup(std::span<const EmbeddedAsset> table, std::string_view path) {
  auto it = std::find_if(table.begin(), table.end(), [&](const EmbeddedAsset& a) { return a.path == path; });
  return it == table.end() ? nullptr : &*it;
}

struct Extension {
  std::string_view ext;
  std::string_view mime;
};
// Keys are compared with a lower-cased suffix, so a new one must be in lower case and without its
// dot.
constexpr Extension extensions[] = {
    {"html", "text/html"},       {"htm", "text/html"},        {"js", "text/javascript"},
    {"mjs", "text/javascript"},  {"css", "text/css"},         {"json", "application/json"},
    {"map", "application/json"}, {"png", "image/png"},        {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},      {"gif", "image/gif"},        {"webp", "image/webp"},
    {"svg", "image/svg+xml"},    {"ico", "image/x-icon"},     {"woff", "font/woff"},
    {"woff2", "font/woff2"},     {"ttf", "font/ttf"},         {"otf", "font/otf"},
    {"txt", "text/plain"},       {"wasm", "application/wasm"},
};

bool starts_with_bytes(std::span<const unsigned char> bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

std::string sniff(std::span<const unsigned char> bytes) {
  if (starts_with_bytes(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF87a") || starts_with_bytes(bytes, "GIF89a")) return "image/gif";
  // A RIFF file has four size bytes after its tag, so the format name sits at bytes 8 to 11; hence
  // the minimum of 12.
  if (bytes.size() >= 12 && starts_with_bytes(bytes, "RIFF") && std::memcmp(bytes.data() + 8, "WEBP", 4) == 0) {
    return "image/webp";
  }
  if (starts_with_bytes(bytes, "wOF2")) return "font/woff2";
  if (starts_with_bytes(bytes, "wOFF")) return "font/woff";
  // Markup: the first tag after white space, without regard to case.
  std::size_t i = 0;
  while (i < bytes.size() && std::isspace(bytes[i])) ++i;
  std::string head;
  // Sixteen characters cover the longest prefix tested below, "<!doctype html" with 14.
  for (; i < bytes.size() && head.size() < 16; ++i) head.push_back(unicode::ascii_lower(static_cast<char>(bytes[i])));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  if (head.starts_with("<svg")) return "image/svg+xml";
  return "application/octet-stream";
}

}  // namespace

std::optional<ServedAsset> find_embedded_asset(std::span<const EmbeddedAsset> table, std::string_view request_path) {
  std::string_view raw = request_path;
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = unicode::percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // The leading slash dropped above is put back here. "/about/" tries "/about", "/about.html",
  // "/about/index.html" and then "/index.html".
  const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                                    std::string(index_asset_path)};
  for (const auto& candidate : candidates) {
    if (const EmbeddedAsset* asset = lookup(table, candidate)) {
      // The type comes from the asset found, not from the request: "/about" answered by
      // "/index.html" is text/html.
      return ServedAsset{asset, mime_type_for(asset->path, asset->bytes)};
    }
  }
  return std::nullopt;
}

std::string mime_type_for(std::string_view path, std::span<const unsigned char> bytes) {
  const auto slash = path.rfind('/');
  // Only the last segment counts, so the dot in "/v1.2/readme" is not taken for an extension.
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    const std::string ext = unicode::ascii_lower(name.substr(dot + 1));
    for (const auto& e : extensions) {
      if (e.ext == ext) return std::string(e.mime);
    }
  }
  return sniff(bytes);
}

}  // namespace vl::platform
