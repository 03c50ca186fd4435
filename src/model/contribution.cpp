// Reading the contribution manifest and writing its text.
#include "model/contribution.hpp"

#include <algorithm>

#include "json/writer.hpp"

namespace vl::model {

Result<ContributionManifest> read_contribution_manifest(std::string_view text) {
  return json::read_text<ContributionManifest>(text);
}

json::Value manifest_file_status_value(const ManifestFileStatus& status) { return json::to_sorted_value(status); }

namespace {

constexpr int indent = 2;

// The bounds of `pieces` runs of about equal length over `count` items; one empty run for none.
std::vector<std::size_t> cut_points(std::size_t count, std::size_t pieces) {
  pieces = std::max<std::size_t>(1, std::min(pieces, count));
  std::vector<std::size_t> cuts;
  for (std::size_t k = 0; k <= pieces; ++k) cuts.push_back(k * count / pieces);
  return cuts;
}

void write_head(std::string& out, const ContributionManifestInput& input) {
  json::ListLayout top(out, '{', '}', indent, 0);
  top.item();
  top.key("anonymization");
  json::Object anonymization;
  anonymization.set("enabled", input.anonymization_enabled);
  if (input.anonymization_enabled) {
    anonymization.set("rule_count", json::Value(static_cast<unsigned long long>(input.anonymization_rule_count)));
  }
  json::append_value(out, json::Value(std::move(anonymization)), indent, 1);

  // The default author is written without `email` and `organization`, which read back as none.
  top.item();
  top.key("authors");
  json::ListLayout authors(out, '[', ']', indent, 1);
  authors.item();
  json::ListLayout author(out, '{', '}', indent, 2);
  author.item();
  author.key("author_id");
  json::append_string(out, input.default_author_id);
  author.item();
  author.key("files");
  json::ListLayout author_files(out, '[', ']', indent, 3);
  for (const std::string& id : input.file_ids) {
    author_files.item();
    json::append_string(out, id);
  }
  author_files.end();
  author.item();
  author.key("name");
  json::append_string(out, "Unknown");
  author.end();
  authors.end();
}

// Items [begin, end) of the top object's list `key`, of `count` in all: the first piece opens the
// member, the last closes the list and, with `closes_top`, the manifest. Each record is written
// straight from its fields as the indented writer lays out its sorted tree: for thousands of
// files and sections a tree cost as much as writing it.
template <class ItemAt>
void write_list_piece(std::string& out, std::string_view key, std::size_t begin, std::size_t end, std::size_t count,
                      bool closes_top, ItemAt item_at) {
  const bool first = begin == 0;
  json::ListLayout top(out, '{', '}', indent, 0, json::ListStart::continuing);
  if (first) {
    top.item();
    top.key(key);
  }
  json::ListLayout list(out, '[', ']', indent, 1, first ? json::ListStart::opening : json::ListStart::continuing);
  for (std::size_t i = begin; i < end; ++i) {
    const std::size_t before = out.size();
    list.item();
    json::append_sorted(out, item_at(i), indent, 2);
    // Room for the rest, judged by the first item and a quarter more: grown as it is written, a
    // piece would be copied at every doubling, and on a fresh heap each page first touched twice.
    if (i == begin) out.reserve(out.size() + (out.size() - before) * (end - i) * 5 / 4);
  }
  if (end != count) return;
  list.end();
  if (closes_top) top.end();
}

bool section_order(const ManifestSection* a, const ManifestSection* b) {
  return a->file_id != b->file_id ? a->file_id < b->file_id : a->section_index < b->section_index;
}

// The sections of the pack's files in the manifest's order; equal ones keep their list order. The
// stored sections come ordered already, and sorting first and then dropping those of other files
// keeps the same ones in the same order as dropping first would.
std::vector<const ManifestSection*> pack_sections(const ContributionManifestInput& input) {
  std::vector<const ManifestSection*> all;
  all.reserve(input.sections.size());
  for (const ManifestSection& s : input.sections) all.push_back(&s);
  if (!std::is_sorted(all.begin(), all.end(), section_order)) std::stable_sort(all.begin(), all.end(), section_order);
  std::vector<std::string_view> pack_files(input.file_ids.begin(), input.file_ids.end());
  std::sort(pack_files.begin(), pack_files.end());
  std::vector<const ManifestSection*> kept;
  kept.reserve(all.size());
  auto file = pack_files.begin();
  for (const ManifestSection* s : all) {
    while (file != pack_files.end() && *file < s->file_id) ++file;
    if (file != pack_files.end() && *file == s->file_id) kept.push_back(s);
  }
  return kept;
}

}  // namespace

ContributionManifestPieces::ContributionManifestPieces(const ContributionManifestInput& input, std::size_t cuts)
    : input_(input),
      sections_(pack_sections(input)),
      file_cuts_(cut_points(input.file_statuses.size(), cuts)),
      section_cuts_(cut_points(sections_.size(), cuts)) {}

std::string ContributionManifestPieces::make(std::size_t k) const {
  std::string out;
  if (k == 0) {
    write_head(out, input_);
    return out;
  }
  if (k < file_cuts_.size()) {
    write_list_piece(out, "files", file_cuts_[k - 1], file_cuts_[k], input_.file_statuses.size(), false,
                     [this](std::size_t i) -> const ManifestFileStatus& { return input_.file_statuses[i]; });
    return out;
  }
  k -= file_cuts_.size() - 1;
  write_list_piece(out, "sections", section_cuts_[k - 1], section_cuts_[k], sections_.size(), true,
                   [this](std::size_t i) -> const ManifestSection& { return *sections_[i]; });
  return out;
}

std::string contribution_manifest_text(const ContributionManifestInput& input) {
  const ContributionManifestPieces pieces(input, 1);
  std::string out;
  for (std::size_t k = 0; k < pieces.count(); ++k) out += pieces.make(k);
  return out;
}

}  // namespace vl::model
