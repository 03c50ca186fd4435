// The checks that tie a bundle's front matter to its body: the index built from combined text and
// its navigation record, and the validation of an assembled bundle before it is written.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "context_pack/export_frontmatter.hpp"
#include "context_pack/pack_navigation_records.hpp"
#include "json/result.hpp"

namespace vl::context_pack {

// One section of combined text: from the end of its declaration to the next declaration. The
// text is a view into the combined text given.
struct CtxSection {
  std::string ctx_id;
  std::string_view text;
};
// Declarations at the start of the text or after a blank line.
std::vector<CtxSection> split_ctx_sections(std::string_view combined);

// Runs fn(i) once for every i below `count`, on any threads, and returns when all are done; fn
// touches only what index i owns.
using EachIndex = std::function<void(std::size_t count, const std::function<void(std::size_t)>& fn)>;

// One index entry per section, in navigation order; sections and entries must agree one for one.
// The entries (each section's content counted) are made through `each` when given, else one
// after another.
Result<std::vector<VarnelithIndexEntryV3>> build_index_from_combined(const ContextPackNavigationV1& navigation,
                                                                     std::string_view combined,
                                                                     bool include_ai_summaries,
                                                                     const EachIndex& each = {});
VarnelithIndexFieldErrorV3 field_error_for_issue(std::string_view issue, std::string_view name);

Result<void> validate_bundle_v3(std::string_view bundle);
// The same checks against the front matter the bundle was written from, without parsing its YAML
// back: for a writer whose serializer has already been checked on an earlier bundle.
Result<void> validate_bundle_v3_as_written(std::string_view bundle, const ExportV3Frontmatter& front_matter);

struct FrontMatterSplit {
  std::string_view yaml;  // between the fences, its last line feed excluded
  std::string_view body;
};
Result<FrontMatterSplit> split_front_matter(std::string_view bundle);
Result<std::vector<std::string>> content_ctx_ids(std::string_view body);
Result<std::vector<std::string>> declared_ctx_ids(std::string_view content);
// The content ids are one unbroken run of the index ids, in order (an empty run always is).
bool is_in_order_slice(const std::vector<std::string>& index_ids, const std::vector<std::string>& content_ids);

}  // namespace vl::context_pack
