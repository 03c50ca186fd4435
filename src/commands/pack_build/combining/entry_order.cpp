#include "commands/pack_build/combining/entry_order.hpp"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <unordered_map>

#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/scan_local_path.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The prefix alone is not enough: the remainder must also split into an account and an id. The
// offsets 15 and 22 are the lengths of the two prefixes and must change with them.
bool is_google_thread(std::string_view id) {
  if (id.starts_with("gmail-thread://")) return utils::split_account_and_id(id.substr(15)).has_value();
  if (id.starts_with("email-thread://google/")) return utils::split_account_and_id(id.substr(22)).has_value();
  return false;
}

}  // namespace

fs::path path_from_identifier(std::string_view identifier) {
  std::string_view rest = identifier;
  if (rest.starts_with("file://")) rest.remove_prefix(7);
  const bool rooted = !rest.empty() && rest.front() == '/';
  while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
#ifdef _WIN32
  (void)rooted;
  return fs::path(std::string(rest));
#else
  // "/C:/x" stands for a Windows drive path; any other rooted text is a POSIX absolute path.
  const bool drive = rest.size() >= 2 && std::isalpha(static_cast<unsigned char>(rest[0])) && rest[1] == ':';
  return rooted && !drive ? fs::path("/") / std::string(rest) : fs::path(std::string(rest));
#endif
}

// Gives milliseconds since the Unix epoch, or nothing when the time can't be read or lies before
// 1970, since a negative count would wrap in the unsigned result.
std::optional<std::uint64_t> file_modified_ms(std::string_view identifier) {
  std::error_code ec;
  const auto time = fs::last_write_time(path_from_identifier(identifier), ec);
  if (ec) return std::nullopt;
  // The epoch of file_clock depends on the implementation, so the time is moved to the system
  // clock before counting.
  const auto since = std::chrono::file_clock::to_sys(time).time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Returns positions in ids, not the ids, so callers can reorder parallel data. If "b" and "a" at 0
// and 1 share a key and "a" is newer, with an unrelated "c" at 2, the result is 1, 2.
std::vector<std::size_t> order_file_entry_indices(const std::vector<std::string>& ids, const LocalFileKeys* keys) {
  std::vector<bool> kept(ids.size(), true);
  std::unordered_map<std::string, std::size_t> holder;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto key = keys ? keys->file_uri(ids[i]) : canonical_file_uri(ids[i]);
    // An id without a file key takes no part in deduplication, so even exact repeats of it are
    // kept.
    if (!key) continue;
    auto [it, inserted] = holder.emplace(*key, i);
    if (inserted) continue;
    const std::size_t current = it->second;
    // Times are read only on a clash. An unreadable time counts as 0 and loses to any later time.
    const std::uint64_t mine = file_modified_ms(ids[i]).value_or(0);
    const std::uint64_t theirs = file_modified_ms(ids[current]).value_or(0);
    // The newer file wins and a tie goes to the smaller id, so input order doesn't decide between
    // different spellings. For identical ids both tests fail and the first one stays.
    const bool challenger_wins = mine > theirs || (mine == theirs && ids[i] < ids[current]);
    if (challenger_wins) {
      kept[current] = false;
      // The holder must follow the winner, or a third duplicate would be compared with an entry
      // already dropped.
      it->second = i;
    } else {
      kept[i] = false;
    }
  }
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (kept[i]) out.push_back(i);
  }
  std::stable_sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) { return ids[a] < ids[b]; });
  return out;
}

std::vector<std::string> order_file_entries(std::vector<std::string> identifiers, const LocalFileKeys* keys) {
  std::vector<std::string> out;
  // Moving out is fine here because the indices are fully computed before the loop starts and each
  // occurs once.
  for (const std::size_t i : order_file_entry_indices(identifiers, keys)) out.push_back(std::move(identifiers[i]));
  return out;
}

std::string document_type_for(std::string_view id) {
  if (id.starts_with("gmail://") || is_google_thread(id) || id.starts_with("email-thread://microsoft/")) return "email";
  if (id.starts_with("email-attachment://")) return "document";
  if (id.starts_with("web://")) return "web";
  if (id.starts_with("calibre://") || id.starts_with("epub://")) return "book";
  const std::string lower = text::ascii_lower(id);
  // Searched anywhere rather than at the end, so "a.pdf#page=2" still counts as a PDF.
  if (lower.find(".pdf") != std::string::npos) return "pdf";
  if (ends_with(lower, ".md") || ends_with(lower, ".markdown")) return "markdown";
  if (ends_with(lower, ".docx") || ends_with(lower, ".doc")) return "document";
  if (ends_with(lower, ".txt") || ends_with(lower, ".rtf")) return "text";
  if (ends_with(lower, ".xlsx") || ends_with(lower, ".xls") || ends_with(lower, ".csv")) return "spreadsheet";
  return "document";
}

std::string source_label(std::string_view id) {
  if (id.starts_with("gmail://") || is_google_thread(id)) return "Gmail";
  if (id.starts_with("email-thread://microsoft/")) return "Outlook";
  if (id.starts_with("email-attachment://")) return "Email attachment";
  if (id.starts_with("web://")) return "Web";
  if (id.starts_with("calibre://") || id.starts_with("epub://")) return "Book";
  if (const auto cloud = utils::parse_cloud_file_uri(id)) {
    // By the parsed provider: a Microsoft item is never labelled as Google's.
    if (cloud->provider == utils::provider_microsoft) {
      return cloud->item_id.starts_with("onenote/") ? "OneNote" : "OneDrive";
    }
    return "Google Drive";
  }
  // Reached only by ids that did not parse as a cloud file URI; the match is case-sensitive.
  if (id.find("onenote") != std::string_view::npos) return "OneNote";
  return "Local";
}

std::string source_display(std::string_view id, const std::vector<fs::path>& display_roots) {
  std::string label = source_label(id);
  // "Local" doubles as the signal to show a path, so this text must stay equal to the fallback in
  // source_label.
  if (label != "Local") return label;
  return context_pack::display_path(path_from_identifier(id), display_roots);
}

std::string document_display_name(std::string_view id, const std::map<std::string, std::string>& display_names,
                                  const std::vector<fs::path>& display_roots) {
  // A supplied name wins over any derived one; an id that is neither named nor local is shown
  // unchanged.
  if (auto it = display_names.find(std::string(id)); it != display_names.end()) return it->second;
  if (context_pack::is_local_path(id)) return context_pack::display_path(path_from_identifier(id), display_roots);
  return std::string(id);
}

std::string source_display(std::string_view id, const context_pack::DisplayPaths& display_paths) {
  std::string label = source_label(id);
  if (label != "Local") return label;
  return display_paths.of(path_from_identifier(id));
}

std::string document_display_name(std::string_view id, const std::map<std::string, std::string>& display_names,
                                  const context_pack::DisplayPaths& display_paths) {
  if (auto it = display_names.find(std::string(id)); it != display_names.end()) return it->second;
  if (context_pack::is_local_path(id)) return display_paths.of(path_from_identifier(id));
  return std::string(id);
}

std::string email_attachment_display_name(std::string_view id) {
  constexpr std::size_t shown_characters = 12;
  const auto ref = utils::parse_email_attachment_uri(id);
  if (!ref) return "Email Attachment";
  const std::string_view attachment = ref->attachment_id;
  std::size_t cut = 0;
  // Counts decoded characters while cut advances in bytes, so a multi-byte character is never
  // split. Twelve two-byte characters give a cut of 24.
  for (std::size_t n = 0; n < shown_characters && cut < attachment.size(); ++n) {
    cut += text::decode_at(attachment, cut).length;
  }
  const char* provider = ref->provider == utils::provider_microsoft ? "Outlook" : "Gmail";
  return std::string(provider) + " Attachment: " + std::string(attachment.substr(0, cut)) + "\u2026";
}

std::string email_attachment_source_label(std::string_view id) {
  const auto ref = utils::parse_email_attachment_uri(id);
  // An id that does not parse gets the same wording source_label uses for attachments.
  if (!ref) return "Email attachment";
  return ref->provider == utils::provider_microsoft ? "Outlook attachment" : "Gmail attachment";
}

}  // namespace vl::commands::build
