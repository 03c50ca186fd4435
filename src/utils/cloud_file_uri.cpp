// Building and parsing cloud file identifiers.
#include "utils/cloud_file_uri.hpp"

#include "utils/email_thread_uri.hpp"
#include "utils/source_identifier_internal.hpp"
#include "utils/url.hpp"

namespace vl::utils {
namespace {

using source_identifier_detail::utf8_lossy;

// Account id and item id after the scheme; none when either is empty or the item is the root.
std::optional<std::pair<std::string, std::string>> account_and_item(std::string_view rest) {
  auto parts = split_account_and_id(rest);
  // Only the exact word is refused; an item id that merely begins with "root" passes.
  if (!parts || parts->second == "root") return std::nullopt;
  return parts;
}

}  // namespace

// The parts are joined as given, without any escaping, so an id that needs it must arrive encoded,
// as onenote_page_uri does with its page id.
std::string cloud_file_uri(std::string_view provider, std::string_view account_id, std::string_view item_id) {
  std::string out(cloud_uri_prefix);
  out.append(provider).append("/").append(account_id).append("/").append(item_id);
  return out;
}

// Only the page id is encoded. The prefix stays readable, because parse_cloud_file_uri and
// onenote_page_id recognise a page by comparing it literally.
std::string onenote_page_uri(std::string_view account_id, std::string_view page_id) {
  return cloud_file_uri(provider_microsoft, account_id,
                        std::string(onenote_item_prefix) + percent_encode_component(page_id));
}

std::string percent_encode_component(std::string_view text) { return percent_encode(text, "!*'()"); }

std::optional<CloudFileRef> parse_cloud_file_uri(std::string_view text) {
  // "cloud://{provider}/{account}/{item}"
  if (text.starts_with(cloud_uri_prefix)) {
    const auto rest = text.substr(cloud_uri_prefix.size());
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto provider = rest.substr(0, slash);
    // The comparison is exact, so an unknown provider or one in different letter case gives no
    // reference.
    if (provider != provider_google && provider != provider_microsoft) return std::nullopt;
    auto parts = account_and_item(rest.substr(slash + 1));
    if (!parts) return std::nullopt;
    auto& [account, item] = *parts;
    // The bare prefix names no page and is refused. This holds for Microsoft alone; a Google item
    // id with the same text is taken as an ordinary id.
    if (provider == provider_microsoft && item.starts_with(onenote_item_prefix) &&
        item.size() == onenote_item_prefix.size())
      return std::nullopt;
    return CloudFileRef{std::string(provider), std::move(account), std::move(item)};
  }
  // The older "gdrive://{account}/{file}", always Google.
  if (text.starts_with(gdrive_uri_prefix)) {
    // This form has no provider part, so the account starts right after the scheme. The result
    // looks like that of the newer form, and callers need not tell them apart.
    auto parts = account_and_item(text.substr(gdrive_uri_prefix.size()));
    if (!parts) return std::nullopt;
    return CloudFileRef{std::string(provider_google), std::move(parts->first), std::move(parts->second)};
  }
  return std::nullopt;
}

std::optional<std::string> onenote_page_id(const CloudFileRef& ref) {
  if (ref.provider != provider_microsoft || !ref.item_id.starts_with(onenote_item_prefix)) return std::nullopt;
  // The reverse of onenote_page_uri: the prefix is cut off first, then the rest is decoded.
  // Percent escapes can yield bytes that are not valid UTF-8, so the result passes through
  // utf8_lossy.
  return utf8_lossy(percent_decode(std::string_view(ref.item_id).substr(onenote_item_prefix.size())));
}

}  // namespace vl::utils
