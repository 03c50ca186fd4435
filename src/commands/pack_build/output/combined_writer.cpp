/*
 * Turns each category's text into the pack's Markdown files and writes the navigation file beside
 * them. Planning cuts the text into views, then builds each part's opening blocks, file name and
 * size; writing sends those pieces to disk, skipping parts that a comparison with the last pack
 * found unchanged. One helper lays out a part's pieces for sizing, comparing and writing alike, so
 * the three agree on its content. The emails and knowledge texts pass through functions here that
 * replace an empty text with a note or report.
 */
#include "commands/pack_build/output/combined_writer.hpp"
#include "context_pack/markdown_name.hpp"
#include "commands/pack_build/pack_file_writer.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "utils/log.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/output/kept_outputs.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/parallel_for.hpp"
#include "utils/text.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// The views point at string literals, so copies stay valid for the whole run. `base` names files
// and titles, `label` is for headings, and `source_type` goes into the front matter, where
// knowledge counts as "file" just as files do.
struct CategoryNames {
  std::string_view base;
  std::string_view label;
  std::string_view source_type;
};

CategoryNames names_of(CombinedCategory category) {
  switch (category) {
    case CombinedCategory::files: return {"files", "Files", "file"};
    case CombinedCategory::emails: return {"emails", "Emails", "email"};
    case CombinedCategory::knowledge: return {"knowledge", "Knowledge", "file"};
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new category has no case.
  return {"files", "Files", "file"};
}

// True for an empty text too. Only the space and the ASCII range from tab to carriage return
// count, so a non-breaking space is content.
bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

}  // namespace

std::string combined_part_heading(CombinedCategory category, std::size_t k, std::size_t total) {
  return fmt::format("# {} (Part {} of {})\n\n", names_of(category).label, k, total);
}

// Searches through names_of, so both directions share one table. The match is exact: "emails" is
// found, "emails_part2" is not. A new category must also join this list.
std::optional<CombinedCategory> combined_category_of(std::string_view base) {
  for (const CombinedCategory c : {CombinedCategory::files, CombinedCategory::emails, CombinedCategory::knowledge}) {
    if (names_of(c).base == base) return c;
  }
  return std::nullopt;
}

// `k` counts from 1. Part 2 of 3 gives "emails_part2", while a single part gives plain "emails".
std::string part_file_stem(CombinedCategory category, std::size_t k, std::size_t total) {
  const CategoryNames names = names_of(category);
  return total > 1 ? fmt::format("{}_part{}", names.base, k) : std::string(names.base);
}

// The title and heading state the total, so this can run only once the split is known. The role
// block and the generated header are there whatever the consent; only the front matter depends on
// include_metadata.
std::string part_head(const CombinedPartsInput& input, CombinedCategory category, std::size_t k, std::size_t total) {
  const CategoryNames names = names_of(category);
  const bool split = total > 1;
  std::string head(corpus_role_block);
  if (input.consent.include_metadata) {
    FrontMatterInput fm;
    fm.project_id = input.project_id;
    fm.source_type = std::string(names.source_type);
    fm.title = split ? fmt::format("Combined Output: {} (part {} of {})", names.base, k, total)
                     : fmt::format("Combined Output: {}", names.base);
    fm.uri = fmt::format("varnelith://project/{}/combined/{}", input.project_id, part_file_stem(category, k, total));
    head += build_individual_front_matter(input.consent, fm, input.display_roots, input.now);
  }
  head += generated_document_header(input.now);
  if (split) head += combined_part_heading(category, k, total);
  return head;
}

// The result views the template inside `consent`, untrimmed, so it must not outlive those
// settings. A template of whitespace alone counts as no notice.
std::string_view part_notice(const model::ConsentSettings& consent) {
  if (!consent.include_notice || blank(consent.notice_template)) return {};
  return consent.notice_template;
}

namespace {

// A part's pieces as written: its opening blocks, its text and the notice.
void part_pieces(const CombinedPartsInput& input, const CategoryParts& parts, std::size_t i,
                 std::vector<std::string_view>& pieces) {
  // Drops what an earlier call left, so callers can reuse one vector. The head is a single first
  // piece, which part_held counts on. The pieces are views into the heads, the category text and
  // the consent settings.
  pieces.assign(1, parts.heads[i]);
  context_pack::add_part_pieces(parts.views.parts[i], pieces);
  if (const std::string_view notice = part_notice(input.consent); !notice.empty()) {
    pieces.emplace_back("\n\n");
    pieces.emplace_back(notice);
  }
}

}  // namespace

CategoryParts plan_category_parts(const CombinedPartsInput& input, CombinedCategory category, std::string_view text,
                                  std::vector<std::size_t>* piece_units) {
  CategoryParts out{.category = category};
  // The parts view the text: a category of tens of megabytes is written without a copy of it.
  out.views =
      context_pack::split_into_part_views(text, pack_part_target_bytes, pack_part_hard_limit_bytes, piece_units);
  const std::size_t total = out.views.parts.size();
  std::vector<std::string_view> pieces;
  for (std::size_t k = 1; k <= total; ++k) {
    out.heads.push_back(part_head(input, category, k, total));
    // Must follow the push of this part's head, which it reads. The pieces are built anew each
    // round because a growing `heads` may move the strings they view.
    part_pieces(input, out, k - 1, pieces);
    model::OutputFileInfo info;
    info.filename = part_file_stem(category, k, total) + ".md";
    info.character_count = 0;
    // Counts bytes, so "é" adds 2, and covers the whole file: a head of 300, text of 1000 and
    // notice of 50 give 1352 with the two newlines before the notice.
    for (const std::string_view piece : pieces) info.character_count += piece.size();
    if (total > 1) {
      info.part_number = k;
      info.total_parts = total;
    }
    out.infos.push_back(std::move(info));
  }
  return out;
}

namespace {

// Only the opening blocks carry times.
bool part_held(const CombinedPartsInput& input, const CategoryParts& parts, std::size_t i,
               std::vector<std::string_view>& pieces, std::string& current_text) {
  if (input.current.empty()) return false;
  part_pieces(input, parts, i, pieces);
  return holds_but_for_times(input.current / parts.infos[i].filename, pieces, 1, current_text);
}

}  // namespace

std::vector<bool> planned_parts_held(const CombinedPartsInput& input, const CategoryParts& parts) {
  const std::size_t count = parts.infos.size();
  // One flag per part, each written by the thread that compares that part alone (the bits of a
  // vector<bool> are no objects of their own).
  std::vector<char> flags(count, 0);
  if (!input.current.empty()) {
    // hardware_concurrency may return 0 when the number is unknown, which the clamp raises to 1;
    // 16 cores still give 4.
    utils::parallel_for(count, std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4), [&](std::size_t i) {
      std::vector<std::string_view> pieces;
      std::string current_text;
      flags[i] = part_held(input, parts, i, pieces, current_text) ? 1 : 0;
    }, 1);
  }
  return std::vector<bool>(flags.begin(), flags.end());
}

// For files and emails the log line names the path while the returned error leaves it out.
// Knowledge has no log line here, so its path goes unused.
Error part_write_failure(CombinedCategory category, const fs::path& path, const std::string& e) {
  switch (category) {
    case CombinedCategory::files:
      return utils::reported(fmt::format("[varnelith] Failed to write combined file {}: {}", utils::path_text(path), e),
                             fail("Failed to write combined file: {}", e));
    case CombinedCategory::emails:
      return utils::reported(
          fmt::format("[varnelith] Failed to write combined emails file {}: {}", utils::path_text(path), e),
          fail("Failed to write combined emails file: {}", e));
    case CombinedCategory::knowledge: break;
  }
  return fail("Failed to write combined knowledge file: {}", e);
}

// `held` counts only together with `kept`, and must come from the same plan, since it is indexed
// by part without a size check. With neither given, every part is written even if `input.current`
// is set.
Result<void> write_planned_parts(const CombinedPartsInput& input, const CategoryParts& parts,
                                 std::vector<model::OutputFileInfo>& out, std::vector<std::string>* kept,
                                 const std::vector<bool>* held) {
  const std::size_t n = parts.infos.size();
  const auto path_of = [&](std::size_t i) { return input.combined / parts.infos[i].filename; };
  // With what is held known beforehand, the parts are written on a few threads; the first failure
  // in their order is the one told, and the records stop before it as they would one by one.
  if (kept && held) {
    // One slot per part, filled only by that part's own task, so no lock is needed. If the second
    // and fourth of four parts fail, the loop below records the first, reports the second, and
    // leaves the third without a record though it may be on disk.
    std::vector<std::optional<std::string>> failed(n);
    utils::parallel_for(n, parts_written_at_once, [&](std::size_t i) {
      if ((*held)[i]) return;
      std::vector<std::string_view> pieces;
      part_pieces(input, parts, i, pieces);
      if (auto written = write_pack_file_pieces(path_of(i), pieces); !written) failed[i] = written.error().text;
    }, 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (failed[i]) return part_write_failure(parts.category, path_of(i), *failed[i]);
      if ((*held)[i]) kept->push_back(parts.infos[i].filename);
      out.push_back(parts.infos[i]);
    }
    return {};
  }
  std::vector<std::string_view> pieces;
  std::string current_text;
  for (std::size_t i = 0; i < n; ++i) {
    if (kept && part_held(input, parts, i, pieces, current_text)) {
      kept->push_back(parts.infos[i].filename);
      out.push_back(parts.infos[i]);
      continue;
    }
    // Needed even after part_held, which fills `pieces` only when `kept` is given and a current
    // pack exists; otherwise they would still be those of the part before.
    part_pieces(input, parts, i, pieces);
    if (auto written = write_pack_file_pieces(path_of(i), pieces); !written) {
      return part_write_failure(parts.category, path_of(i), written.error().text);
    }
    out.push_back(parts.infos[i]);
  }
  return {};
}

Result<void> write_category_parts(const CombinedPartsInput& input, CombinedCategory category, std::string_view text,
                                  std::vector<model::OutputFileInfo>& out) {
  return write_planned_parts(input, plan_category_parts(input, category, text), out);
}

// Uses up the emitter. If it yields an error, that is returned before the file is touched.
Result<void> write_pack_navigation(context_pack::CombineNavEmitter&& emitter, const fs::path& combined) {
  VL_TRY(auto navigation, std::move(emitter).into_navigation_v1());
  const std::string text = context_pack::write_navigation_json(navigation);
  if (auto written = write_pack_file(combined / navigation_file, text); !written) {
    return fail("Failed to write {}: {}", navigation_file, written.error().text);
  }
  return {};
}

// Entries with the same key keep their order. Byte order puts "Z" before "a".
void sort_failure_entries(std::vector<std::pair<std::string, std::string>>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

namespace {

// When `later` is given, nothing is logged here and its old content is replaced.
void warn_now_or_later(std::string_view text, std::string* later) {
  if (later) {
    *later = text;
  } else {
    utils::log_warning(text);
  }
}

}  // namespace

// Only a text of length zero is replaced; whitespace passes as content. `warning` is left
// untouched when there is text.
std::string emails_category_text(std::string text, std::string* warning) {
  if (!text.empty()) return text;
  warn_now_or_later("[varnelith] No email content was successfully parsed, writing empty emails.md with note", warning);
  return "# Email Conversion\n\nNo email content could be extracted from the selected threads.\n\nThis may be due "
         "to:\n- API errors\n- Missing permissions\n- Corrupted email data\n\nPlease check the logs for details.\n";
}

std::string knowledge_category_text(std::string text, const std::map<std::string, std::string>& knowledge_failures,
                                    std::string* warning) {
  std::vector<std::pair<std::string, std::string>> failures;
  for (const auto& [key, reason] : knowledge_failures) {
    const std::string_view k = key;
    if (k.starts_with("web://") || k.starts_with("calibre://") || k.starts_with("epub://")) {
      failures.emplace_back(key, reason);
    }
  }
  sort_failure_entries(failures);
  auto entries = [&] {
    std::string out;
    for (const auto& [key, reason] : failures) {
      // Keys and reasons are outside data, so both go through markdown_name before they enter the
      // Markdown.
      out += fmt::format("### {}\n\n{}\n\n", context_pack::markdown_name(key), context_pack::markdown_name(reason));
    }
    return out;
  };
  if (!text.empty()) {
    // The blank line before the rule matters: "---" directly under a line of text would turn that
    // line into a Markdown heading.
    if (!failures.empty()) text += "\n\n---\n\n## Conversion failures\n\n" + entries();
    return text;
  }
  warn_now_or_later("[varnelith] No knowledge content was successfully extracted, writing knowledge.md failure report",
                    warning);
  std::string report = "# Knowledge Conversion\n\nNo knowledge content could be extracted from the selected sources.\n\n";
  // Recorded reasons take the place of the general list of causes below, which is used only when
  // there are none to show.
  if (!failures.empty()) return report + "## Conversion failures\n\n" + entries();
  return report +
         "This may be due to:\n- paywalls\n- network errors\n- missing permissions\n\nPlease check the logs for details.\n";
}

}  // namespace vl::commands::build
