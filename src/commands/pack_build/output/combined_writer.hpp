// The splitting stage's writers: the navigation file and each category's text cut into parts of
// about one megabyte, every part framed by the fixed blocks, recorded in CombinedOutputsInfo.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "context_pack/pack_navigation.hpp"
#include "json/result.hpp"
#include "model/combined_outputs.hpp"
#include "model/consent.hpp"

namespace vl::commands::build {

// The pack's parts and the export's bundles are cut by the same limits.
inline constexpr std::size_t pack_part_target_bytes = context_pack::part_target_bytes;
inline constexpr std::size_t pack_part_hard_limit_bytes = context_pack::part_hard_limit_bytes;
inline constexpr std::string_view corpus_role_block =
    "---\nvarnelith:\n  role: corpus\n  indexed_by: knowledge-index.md\n---\n\n";
inline constexpr std::string_view navigation_file = "varnelith_pack_navigation.json";

enum class CombinedCategory { files, emails, knowledge };

// The heading that opens the text of part k of a category written as `total` files.
std::string combined_part_heading(CombinedCategory category, std::size_t k, std::size_t total);
// The category whose combined files are "{base}.md" or "{base}_part{k}.md"; none for another base.
std::optional<CombinedCategory> combined_category_of(std::string_view base);

struct CombinedPartsInput {
  const model::ConsentSettings& consent;
  std::string project_id;
  std::vector<std::filesystem::path> display_roots;
  std::filesystem::path combined;
  WallClock now = system_now;  // for the generation times of the parts' blocks
  // The last complete pack's "combined": a part that is there already as it would be written
  // (but for its times) is kept and not written again. Empty: every part is written.
  std::filesystem::path current = {};
};

// A category's parts as they will be written: each part's opening blocks and its record. The
// parts view the category's text, which must outlive them.
struct CategoryParts {
  CombinedCategory category = CombinedCategory::files;
  context_pack::PartViews views;
  std::vector<std::string> heads;  // the blocks before each part's text
  std::vector<model::OutputFileInfo> infos;
};
// `piece_units`, when given, gets the split's piece_units.
CategoryParts plan_category_parts(const CombinedPartsInput& input, CombinedCategory category, std::string_view text,
                                  std::vector<std::size_t>* piece_units = nullptr);
// The file name of part k of `total` without ".md", its opening blocks, and the notice that ends
// every part (empty when none is asked for).
std::string part_file_stem(CombinedCategory category, std::size_t k, std::size_t total);
std::string part_head(const CombinedPartsInput& input, CombinedCategory category, std::size_t k, std::size_t total);
std::string_view part_notice(const model::ConsentSettings& consent);
// For each planned part, whether `input.current` holds it already as it would be written (but
// for its times); each part is read and compared on one of a few threads. All false without a
// current pack.
std::vector<bool> planned_parts_held(const CombinedPartsInput& input, const CategoryParts& parts);
// A part's write failure (`e`, the write's error text) as the build reports and logs it.
Error part_write_failure(CombinedCategory category, const std::filesystem::path& path, const std::string& e);
// How many parts a build writes at once: the copies into the system's cache and the first touches
// of its pages go side by side.
inline constexpr std::size_t parts_written_at_once = 4;
// Writes the planned parts in order and appends one OutputFileInfo per part to `out`. A write
// failure ends at once with the category's error text; the parts written before it stay. With
// `kept`, a part that `input.current` holds already is not written but its name added to `kept`;
// `held`, when given, tells which those are (planned_parts_held), else each is compared here.
// With both, the parts are written a few at once: the first failure in their order is told and
// the records stop before it, while parts after it may have been written.
Result<void> write_planned_parts(const CombinedPartsInput& input, const CategoryParts& parts,
                                 std::vector<model::OutputFileInfo>& out, std::vector<std::string>* kept = nullptr,
                                 const std::vector<bool>* held = nullptr);
// Both, one after the other.
Result<void> write_category_parts(const CombinedPartsInput& input, CombinedCategory category, std::string_view text,
                                  std::vector<model::OutputFileInfo>& out);

// The navigation file from the emitter's entries. Errors: the emitter's own, else
// "Failed to write varnelith_pack_navigation.json: {e}".
Result<void> write_pack_navigation(context_pack::CombineNavEmitter&& emitter, const std::filesystem::path& combined);

// A stable sort by key in byte order.
void sort_failure_entries(std::vector<std::pair<std::string, std::string>>& entries);

// The emails category's text, the fixed note when no thread gave content. The warning that says
// so is written at once, or kept in `warning` for its caller to write when the parts are.
std::string emails_category_text(std::string text, std::string* warning = nullptr);
// The knowledge category's text with the failures of web, calibre and EPUB items, or the report
// written when none of them gave content (its warning as above).
std::string knowledge_category_text(std::string text, const std::map<std::string, std::string>& knowledge_failures,
                                    std::string* warning = nullptr);

}  // namespace vl::commands::build
