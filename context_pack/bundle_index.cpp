// Bundle index and validation.
#include "context_pack/bundle_index.hpp"

#include <algorithm>
#include <optional>
#include <fmt/format.h>
#include <unordered_map>
#include <unordered_set>

#include "context_pack/bundle_layout.hpp"
#include "context_pack/ctx_patterns.hpp"
#include "context_pack/pack_navigation.hpp"
#include "context_pack/text.hpp"
#include "json/reader.hpp"

namespace vl::context_pack {

namespace {

// Builds the index of an export bundle and checks a finished bundle against its index. For
// building, the combined text is cut into ctx sections, matched one to one with the navigation
// entries and counted. For checking, the bundle is split into YAML and body, and the ids declared
// in the body's content are compared with those in the index. The two public validators share
// these checks and differ in where the front matter comes from: parsed out of the text, or handed
// in by the caller. Sections and splits are views, so the input text must outlive them.
constexpr std::string_view pages_missing_text = "pages_missing_text";
// This issue and the one above concern pages; index_entry words them with page numbers when both
// page counts are known.
constexpr std::string_view content_stream_decode_failure = "content_stream_decode_failure";

// The debug form of a list of texts: ["a", "b"].
std::string debug_list(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (std::size_t k = 0; k < ids.size(); ++k) {
    if (k) out += ", ";
    out += json::debug_quoted(ids[k]);
  }
  out += "]";
  return out;
}

// Text of white space alone counts as empty. The key only serves to name the field in the error.
Result<void> require_non_empty(std::string_view value, std::string_view key) {
  if (trim(value).empty()) return fail("{} must be non-empty", key);
  return Ok{};
}

}  // namespace

// Works in two passes, since a section's end is known only once the next declaration is found.
// Text before the first declaration belongs to no section, and input without declarations gives an
// empty list.
std::vector<CtxSection> split_ctx_sections(std::string_view combined) {
  std::vector<CtxSection> sections;
  std::vector<std::size_t> starts;  // where each declaration match begins
  for_each_ctx_declaration(combined, CtxLineStart::text_only, [&](std::string_view whole, std::string_view id) {
    // The match is a view into the combined text, so the pointer difference is its offset.
    const std::size_t begin = static_cast<std::size_t>(whole.data() - combined.data());
    starts.push_back(begin);
    // The text starts after the declaration and for now runs to the end of the input; the last
    // section keeps that extent.
    sections.push_back({std::string(id), combined.substr(begin + whole.size())});
  });
  // Written as k + 1 < size because size - 1 would wrap around for an empty list.
  for (std::size_t k = 0; k + 1 < sections.size(); ++k) {
    const std::size_t text_begin = static_cast<std::size_t>(sections[k].text.data() - combined.data());
    // With declarations at offsets 0 and 50 and a first match of 10 characters, the first text
    // starts at 10 and is 50 - 10 = 40 long.
    sections[k].text = combined.substr(text_begin, starts[k + 1] - text_begin);
  }
  return sections;
}

// Known issues get a sentence from the table. Any other is spelled out from its own name, so a new
// issue still reads well: "too_many_pages" for a.pdf becomes: Attachment "a.pdf": too many pages.
VarnelithIndexFieldErrorV3 field_error_for_issue(std::string_view issue, std::string_view name) {
  struct Fixed {
    std::string_view issue, before, after;
  };
  static constexpr Fixed fixed[] = {
      {"attachment_timeout", "Downloading or converting attachment ", " timed out"},
      {"attachment_size_exceeded", "Attachment ", " exceeds the size limit for conversion"},
      {"attachment_convert_failed", "Attachment ", " could not be converted to text"},
      {"attachment_download_failed", "Could not download attachment ", " from the mail provider"},
      {"attachment_unsupported_type", "Attachment ", " is not a supported file type for conversion"},
  };
  for (const Fixed& f : fixed) {
    if (f.issue == issue) return {"content", fmt::format("{}\"{}\"{}", f.before, name, f.after)};
  }
  std::string words(issue);
  std::replace(words.begin(), words.end(), '_', ' ');
  return {"content", fmt::format("Attachment \"{}\": {}", name, words)};
}

namespace {

// Reads just its own section and navigation entry and changes nothing shared, which lets the
// caller run it for several sections at once.
VarnelithIndexEntryV3 index_entry(const CtxSection& section, const ContextPackNavEntryV1& nav, bool include_ai_summaries) {
  const ContentCounts counts = content_counts(section.text);
  VarnelithIndexEntryV3 entry;
  entry.id = nav.ctx_id;
  entry.name = nav.name;
  entry.type = nav.doc_type;
  entry.source = nav.source;
  entry.char_count = counts.chars;
  entry.line_count = counts.lines;
  if (include_ai_summaries) entry.summary = extract_ai_summary(section.text);
  entry.page_count = nav.page_count;
  entry.pages_extracted = nav.pages_extracted;
  entry.parent_ctx_id = nav.parent_ctx_id;
  if (nav.conversion_issue) {
    const std::string& issue = *nav.conversion_issue;
    const bool page_issue = issue == pages_missing_text || issue == content_stream_decode_failure;
    // Without both counts the number of missing pages cannot be told, and the issue falls through
    // to the general wording.
    if (page_issue && nav.page_count && nav.pages_extracted) {
      // The counts are unsigned, so the comparison guards the subtraction: 10 pages with 7
      // extracted gives 3, while 7 with 10 extracted gives 0 and does not wrap around.
      const std::uint64_t missing = *nav.page_count > *nav.pages_extracted ? *nav.page_count - *nav.pages_extracted : 0;
      const std::string_view detail = issue == content_stream_decode_failure ? "content-stream decode failure"
                                                                             : "no extractable text layer on those pages";
      entry.field_errors.push_back(
          {"pages_extracted", fmt::format("{} of {} pages produced no extractable text ({}); extracted content is "
                                          "incomplete",
                                          missing, *nav.page_count, detail)});
    } else {
      entry.field_errors.push_back(field_error_for_issue(issue, nav.name));
    }
  }
  return entry;
}

}  // namespace

// Sections and navigation entries must agree in number, order and id; the first disagreement fails
// the whole index.
Result<std::vector<VarnelithIndexEntryV3>> build_index_from_combined(const ContextPackNavigationV1& navigation,
                                                                     std::string_view combined,
                                                                     bool include_ai_summaries, const EachIndex& each) {
  const std::vector<CtxSection> sections = split_ctx_sections(combined);
  // Must come first: the loops below use a section's position to reach into the navigation
  // entries.
  if (sections.size() != navigation.entries.size()) {
    return fail("combined body has {} ctx sections but navigation has {} entries", sections.size(),
                navigation.entries.size());
  }
  // The first section out of place is the one told, before any content is counted.
  for (std::size_t k = 0; k < sections.size(); ++k) {
    if (sections[k].ctx_id != navigation.entries[k].ctx_id) {
      return fail("ctx id mismatch: combined has {} where navigation expects {}", sections[k].ctx_id,
                  navigation.entries[k].ctx_id);
    }
  }
  // Sized in advance, so that each call writes its own slot, in whatever order, and the vector
  // never reallocates.
  std::vector<VarnelithIndexEntryV3> index(sections.size());
  // Captures locals by reference, so a caller's runner must finish all its calls before it
  // returns.
  const auto make = [&](std::size_t k) { index[k] = index_entry(sections[k], navigation.entries[k], include_ai_summaries); };
  if (each) {
    each(sections.size(), make);
  } else {
    for (std::size_t k = 0; k < sections.size(); ++k) make(k);
  }
  return index;
}

// Splits at the first closing mark. "---\na: 1\n---\n\n## C" gives the YAML "a: 1" and the body
// "## C". The YAML therefore cannot itself contain a --- line followed by a blank one.
Result<FrontMatterSplit> split_front_matter(std::string_view bundle) {
  constexpr std::string_view opening = "---\n";
  constexpr std::string_view closing = "\n---\n\n";
  if (!bundle.starts_with(opening)) return fail_text("document must start with YAML frontmatter opening ---\\n");
  // The search starts behind the opening, whose own line feed thus cannot begin the closing mark.
  const std::size_t close = bundle.find(closing, opening.size());
  if (close == std::string_view::npos) return fail_text("missing YAML frontmatter closing --- before markdown body");
  return FrontMatterSplit{bundle.substr(opening.size(), close - opening.size()), bundle.substr(close + closing.size())};
}

// Returns the ids in text order, or an error for the first id declared twice, with both line
// numbers counted from 1 within the content.
Result<std::vector<std::string>> declared_ctx_ids(std::string_view content) {
  std::vector<std::string> ids;
  std::unordered_map<std::string, std::size_t> first_line;
  std::size_t line = 1;
  std::size_t counted_to = 0;  // line feeds before this offset are in `line`
  std::optional<Error> duplicate;
  for_each_ctx_declaration(content, CtxLineStart::every_line, [&](std::string_view whole, std::string_view id) {
    // The walk goes on after a duplicate; ignoring later matches keeps the first one as the error.
    if (duplicate) return;
    // A match that does not begin with the bracket has two characters before it. Stepping over
    // them counts a line feed among them, so the line is the bracket's own.
    const std::size_t bracket = static_cast<std::size_t>(whole.data() - content.data()) + (whole[0] == '[' ? 0 : 2);
    // Counts just the line feeds since the previous match, which avoids rescanning from the start
    // and relies on matches coming in ascending order.
    line += static_cast<std::size_t>(std::count(content.begin() + static_cast<std::ptrdiff_t>(counted_to),
                                                content.begin() + static_cast<std::ptrdiff_t>(bracket), '\n'));
    counted_to = bracket;
    // For a known id emplace leaves the stored line alone, so the error can still tell where the
    // first declaration stood.
    const auto [it, fresh] = first_line.emplace(std::string(id), line);
    if (!fresh) {
      duplicate = vl::fail("duplicate ctx declaration in Content section: {} (first declaration at line {}, duplicate "
                           "declaration at line {})",
                           id, it->second, line);
      return;
    }
    ids.emplace_back(id);
  });
  if (duplicate) return std::move(*duplicate);
  return ids;
}

// The content runs from its heading to the appendix, or to the human readers' section if there is
// no appendix, or else to the end. Declarations behind that point are not counted.
Result<std::vector<std::string>> content_ctx_ids(std::string_view body) {
  if (!body.starts_with(content_heading)) return fail("markdown body must start with {}", trim(content_heading));
  std::string_view content = body.substr(content_heading.size());
  std::size_t end = content.find(appendix_heading);
  if (end == std::string_view::npos) end = content.find(human_readers_heading);
  return declared_ctx_ids(content.substr(0, end));
}

// The ids must form one unbroken run: b, c fits an index of a, b, c, d, but a, c does not.
bool is_in_order_slice(const std::vector<std::string>& index_ids, const std::vector<std::string>& content_ids) {
  // Needed when both lists are empty: the search would then return the end, which reads as not
  // found.
  if (content_ids.empty()) return true;
  return std::search(index_ids.begin(), index_ids.end(), content_ids.begin(), content_ids.end()) != index_ids.end();
}

namespace {

// The checks of a bundle already split at its front matter, against that front matter.
Result<void> validate_split_bundle(const FrontMatterSplit& split, const ExportV3Frontmatter& fm) {
  constexpr std::string_view expected_schema = "v3";
  if (fm.varnelith.schema_version != expected_schema) {
    return fail("expected schema_version {}, got {}", expected_schema, fm.varnelith.schema_version);
  }
  VL_TRY_VOID(require_non_empty(fm.varnelith.project_name, "varnelith.project_name"));
  VL_TRY_VOID(require_non_empty(fm.varnelith.context_pack_id, "varnelith.context_pack_id"));
  VL_TRY_VOID(require_non_empty(fm.varnelith.generated_at, "varnelith.generated_at"));
  VL_TRY_VOID(require_non_empty(fm.varnelith_instructions.purpose, "varnelith_instructions.purpose"));
  if (fm.varnelith_instructions.traversal.empty()) return fail_text("varnelith_instructions.traversal must be non-empty");

  std::vector<std::string> index_ids;
  index_ids.reserve(fm.varnelith_index.size());
  // Holds views of the ids inside the front matter, which stays unchanged during the check.
  std::unordered_set<std::string_view> seen;
  for (const VarnelithIndexEntryV3& entry : fm.varnelith_index) {
    if (!seen.insert(entry.id).second) return fail("duplicate id {} in varnelith_index", entry.id);
    index_ids.push_back(entry.id);
  }

  VL_TRY(const std::vector<std::string> content_ids, content_ctx_ids(split.body));
  // The slice check would fail here too; this gives the plainer message.
  if (!content_ids.empty() && index_ids.empty()) return fail_text("Content has ctx ids but varnelith_index is empty");
  // Index entries without content are accepted, as long as the content's ids are neighbours in the
  // index.
  if (!is_in_order_slice(index_ids, content_ids)) {
    return fail("Content ctx ids are not an in-order slice of varnelith_index: content={} index={}",
                debug_list(content_ids), debug_list(index_ids));
  }
  if (split.body.find(appendix_heading) == std::string_view::npos) {
    return fail_text("missing ## Machine-Oriented Appendix section");
  }
  if (split.body.find(human_readers_heading) == std::string_view::npos) {
    return fail_text("missing ## For Human Readers section");
  }
  return Ok{};
}

}  // namespace

// Parses the YAML found in the text, so it also proves that the front matter can be read back.
Result<void> validate_bundle_v3(std::string_view bundle) {
  VL_TRY(const FrontMatterSplit split, split_front_matter(bundle));
  auto parsed = parse_front_matter_v3(split.yaml);
  if (!parsed.ok()) return fail("export v3 YAML parse: {}", parsed.error().text);
  return validate_split_bundle(split, *parsed);
}

// Spares the parse by trusting the caller's front matter to be what the bundle was written from.
// The YAML between the marks is not compared with it.
Result<void> validate_bundle_v3_as_written(std::string_view bundle, const ExportV3Frontmatter& fm) {
  VL_TRY(const FrontMatterSplit split, split_front_matter(bundle));
  return validate_split_bundle(split, fm);
}

}  // namespace vl::context_pack
