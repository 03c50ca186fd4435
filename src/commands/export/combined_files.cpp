// Listing, ordering and joining the combined files of a pack for an export.
#include "commands/export/combined_files.hpp"

#include <algorithm>
#include <map>
#include <tuple>

#include <fmt/format.h>

#include "commands/pack_build/output/combined_writer.hpp"
#include "commands/pack_build/output/manifests.hpp"
#include "commands/pack_build/combining/large_buffer.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "context_pack/bundle_naming.hpp"
#include "context_pack/pack_navigation.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace vl::commands::exporting {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view generated_header_title = "# Varnelith Generated Document";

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

// The last part number of each category split over several files among the paths.
std::map<std::string, std::uint64_t> category_part_counts(const std::vector<fs::path>& paths) {
  std::map<std::string, std::uint64_t> counts;
  for (const fs::path& path : paths) {
    const auto part = part_of(path.filename().string());
    if (!part || !build::combined_category_of(part->first)) continue;
    std::uint64_t& count = counts[part->first];
    count = std::max(count, part->second);
  }
  return counts;
}

// A category written as several files gives each file a wrapper of its own: a front matter that
// names the part ("Combined Output: files (part 2 of 5)"), the generated-document header and the
// heading "# Files (Part 2 of 5)". An export cuts the joined text into parts of its own, where those
// marks would name the wrong part (and one pack part's front matter would sit inside the body of an
// export part). So the category is joined back as one text: the part marks go, and the header stays
// once, with the first part.
std::string unwrap_category_part(std::string_view text, build::CombinedCategory category, std::uint64_t k,
                                 std::uint64_t total) {
  std::string_view rest = text;
  if (rest.starts_with(build::corpus_role_block)) rest.remove_prefix(build::corpus_role_block.size());
  build::SplitDocument split = build::split_individual_front_matter(rest);
  std::string body = k > 1 ? build::strip_generated_header(split.body) : std::move(split.body);
  std::size_t at = 0;
  if (k == 1 && body.starts_with(generated_header_title)) {
    const std::size_t end = body.find("\n---\n");
    if (end != std::string::npos) at = body.find_first_not_of('\n', end + 5);
  }
  const std::string heading = build::combined_part_heading(category, k, total);
  if (at != std::string::npos && body.compare(at, heading.size(), heading) == 0) body.erase(at, heading.size());
  return body;
}

// The files' sizes and two line feeds each: what the joined text holds at most.
std::size_t joined_bound(const std::vector<fs::path>& paths) {
  std::size_t bound = 0;
  for (const fs::path& path : paths) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (!ec) bound += static_cast<std::size_t>(std::min<std::uintmax_t>(size, max_combined_file_bytes)) + 2;
  }
  return bound;
}

Result<std::string> join_files(const std::vector<fs::path>& paths, bool unwrap_parts) {
  const std::map<std::string, std::uint64_t> part_counts =
      unwrap_parts ? category_part_counts(paths) : std::map<std::string, std::uint64_t>{};
  // The joined text of a large pack is tens of megabytes: its memory is taken once, in large pages
  // where the system has them, and each file is read into one buffer kept from file to file.
  std::string joined;
  build::reserve_large_buffer(joined, joined_bound(paths));
  std::string text;
  for (const fs::path& path : paths) {
    auto read = utils::read_file_text_into(path, max_combined_file_bytes, text);
    if (read.ok() && !utils::is_valid_utf8(text)) read = fail("stream did not contain valid UTF-8");
    if (!read.ok()) {
      return utils::reported(
          fmt::format("[export] Failed to read {}: {}", utils::quoted_path(path.string()), read.error().text),
          fail("Failed to read file: {}", read.error().text));
    }
    if (const auto part = unwrap_parts ? part_of(path.filename().string()) : std::nullopt) {
      const auto category = build::combined_category_of(part->first);
      if (category) text = unwrap_category_part(text, *category, part->second, part_counts.at(part->first));
    }
    const bool ends_line = !text.empty() && text.back() == '\n';
    joined += text;
    if (!ends_line) joined += '\n';
    joined += '\n';
  }
  return joined;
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
    return fail("Failed to read directory entry: {}", ec.message());
  }
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<fs::path> out;
  out.reserve(kept.size());
  for (auto& [key, path] : kept) out.push_back(std::move(path));
  return out;
}

Result<std::string> order_combined_files(const std::vector<fs::path>& paths) { return join_files(paths, false); }

Result<std::string> join_for_export(const std::vector<fs::path>& paths) {
  VL_TRY(std::string joined, join_files(paths, true));
  // In place: the text is not copied again.
  text::erase_all(joined, build::corpus_role_block);
  return joined;
}

std::optional<context_pack::ContextPackNavigationV1> read_pack_navigation(const fs::path& combined) {
  auto text = utils::read_file_text(combined / build::navigation_file, build::max_manifest_bytes);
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
