// Listing, ordering and joining the combined files of a pack for an export.
#include "commands/export/combined_files.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "commands/varnelith/combined_writer.hpp"
#include "context_pack/bundle_naming.hpp"
#include "context_pack/pack_navigation.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;

void error_line(std::string_view message) { utils::log_line(fmt::format("[ERROR] {}", message)); }

std::optional<std::string> utf8_file_name(const fs::path& path) {
  std::string name = path.filename().string();
  if (!utils::is_valid_utf8(name)) return std::nullopt;
  return name;
}

bool is_earlier_output(std::string_view name) {
  return (name.size() >= 15 && name.starts_with("project_context")) || context_pack::is_bundle_file_name(name) ||
         name == "knowledge-index.md";
}

// "{base}_part{n}.md" -> (base, n).
std::optional<std::pair<std::string, std::uint64_t>> part_of(std::string_view name) {
  if (!name.ends_with(".md")) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - 3);
  const std::size_t at = stem.rfind("_part");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view digits = stem.substr(at + 5);
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::pair{std::string(stem.substr(0, at)), std::stoull(std::string(digits))};
}

// A total order: rank, then the name in byte order with a part number compared as a number, so
// the parts of one file follow each other by number and every other tie is plain byte order.
struct SortKey {
  int rank;
  std::string key;
  std::string name;
  bool operator<(const SortKey& o) const { return std::tie(rank, key, name) < std::tie(o.rank, o.key, o.name); }
};

SortKey sort_key(const fs::path& path) {
  std::string name = path.filename().string();
  if (auto p = part_of(name)) {
    return {combined_file_rank(path), fmt::format("{}_part{:020}.md", p->first, p->second), name};
  }
  return {combined_file_rank(path), name, name};
}

}  // namespace

int combined_file_rank(const fs::path& path) {
  const auto name = utf8_file_name(path);
  if (!name || name->empty()) return 3;
  if (name->starts_with("emails")) return 0;
  if (name->starts_with("files")) return 1;
  if (name->starts_with("knowledge")) return 2;
  return 3;
}

Result<std::vector<fs::path>> list_combined_markdown(const fs::path& combined) {
  std::error_code ec;
  fs::directory_iterator it(combined, ec);
  if (ec) {
    error_line(fmt::format("[export] Failed to read combined directory: {}", ec.message()));
    return fail("Failed to read combined directory: {}", ec.message());
  }
  std::vector<std::pair<SortKey, fs::path>> kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    const fs::path ext = path.extension();
    if (ext != ".md") continue;
    if (const auto name = utf8_file_name(path); name && is_earlier_output(*name)) continue;
    kept.emplace_back(sort_key(path), path);
  }
  if (ec) {
    error_line(fmt::format("[export] Failed to read directory entry: {}", ec.message()));
    return fail("Failed to read directory entry: {}", ec.message());
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(kept.size());
  for (auto& [key, path] : kept) out.push_back(std::move(path));
  return out;
}

Result<std::string> order_combined_files(const std::vector<fs::path>& paths) {
  std::string joined;
  for (const fs::path& path : paths) {
    auto text = utils::read_file_text(path, max_combined_file_bytes);
    if (text.ok() && !utils::is_valid_utf8(*text)) text = fail("stream did not contain valid UTF-8");
    if (!text.ok()) {
      error_line(fmt::format("[export] Failed to read {}: {}", utils::quoted_path(path.string()), text.error().text));
      return fail("Failed to read file: {}", text.error().text);
    }
    const bool ends_line = !text->empty() && text->back() == '\n';
    joined += *text;
    if (!ends_line) joined += '\n';
    joined += '\n';
  }
  return joined;
}

std::string strip_catalog_front_matter(std::string_view text) {
  return text::replace_all(text, build::corpus_role_block, "");
}

Result<std::string> join_for_export(const std::vector<fs::path>& paths) {
  VL_TRY(const std::string joined, order_combined_files(paths));
  return strip_catalog_front_matter(joined);
}

std::optional<context_pack::ContextPackNavigationV1> read_pack_navigation(const fs::path& combined) {
  auto text = utils::read_file_text(combined / build::navigation_file, max_manifest_bytes);
  if (!text.ok()) return std::nullopt;
  auto navigation = context_pack::read_navigation_json(*text);
  if (!navigation.ok()) return std::nullopt;
  return std::move(*navigation);
}

std::filesystem::path pack_manifest_path(const std::filesystem::path& combined, std::string_view name) {
  const std::filesystem::path beside = combined.parent_path() / name;
  std::error_code ec;
  if (std::filesystem::is_regular_file(beside, ec)) return beside;
  return combined / name;
}

}  // namespace vl::commands::exporting
