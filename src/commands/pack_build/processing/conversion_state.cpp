/*
 * Computes the stamp of converter version and settings, condenses a PDF page report to page counts
 * and an issue code, and keeps both kinds of facts as JSON in the pack folder. Page accounting
 * comes either from a fresh report or from stored facts; document_facts carries the first into the
 * second, so both give the same numbers. A failed read just yields no state, while a failed write
 * is returned to the caller.
 */
#include "commands/pack_build/processing/conversion_state.hpp"

#include "json/writer.hpp"
#include "model/conversion_issue.hpp"
#include "model/settings.hpp"
#include "utils/file_io.hpp"
#include "varnelith_core/pdf/pdf.hpp"

namespace vl::commands::build {

namespace {

// A few hundred bytes per document of the largest selection; anything larger is not ours.
constexpr std::uint64_t max_state_bytes = 64ull << 20;

}  // namespace

std::string conversion_stamp(const ConversionStampInput& input) {
  json::Object settings;
  settings.set("consent", json::to_value(input.consent));
  settings.set("anonymize", input.anonymize);
  settings.set("anonymization_rules", json::Value(json::Array(input.anonymization_rules)));
  settings.set("summaries", input.summaries);
  // The key names and the order of the rules are part of the hashed text, so renaming a key or
  // reordering rules changes the stamp as well.
  const std::string text = json::write_compact(json::Value(std::move(settings)));
  return "converter " + std::string(core::converter_version) + " settings " + core::sha256_hex(text);
}

PageAccounting page_accounting_of(const core::PdfPageReport& report) {
  PageAccounting out;
  out.page_count = report.page_count;
  for (const core::PageContentStats& page : report.pages) {
    // A page with exactly min_page_text_length characters still counts as extracted.
    out.pages_extracted += page.text_chars >= model::min_page_text_length ? 1 : 0;
  }
  if (auto code = model::conversion_issue_code(core::page_text_entries(report), report.page_count)) {
    out.issue = std::string(*code);
  }
  return out;
}

std::optional<PageAccounting> page_accounting_of(const DocumentFacts& facts) {
  // The page count decides whether there is any accounting; without it the other two page fields
  // are ignored.
  if (!facts.page_count) return std::nullopt;
  return PageAccounting{*facts.page_count, facts.pages_extracted.value_or(0), facts.page_issue};
}

DocumentFacts document_facts(const model::ManifestFileStatus& status, const core::PdfPageReport* pages) {
  DocumentFacts facts;
  facts.status = status.status;
  facts.error_code = status.error_code;
  // With null pages the three page fields stay empty, which page_accounting_of later reads as no
  // accounting.
  if (pages) {
    PageAccounting accounting = page_accounting_of(*pages);
    facts.page_count = accounting.page_count;
    facts.pages_extracted = accounting.pages_extracted;
    facts.page_issue = std::move(accounting.issue);
  }
  return facts;
}

std::optional<ConversionState> read_conversion_state(const std::filesystem::path& pack_folder) {
  auto text = utils::read_file_text(pack_folder / conversion_state_file, max_state_bytes);
  if (!text) return std::nullopt;
  auto state = json::read_text<ConversionState>(*text);
  // A text without the required stamp ends here too, while one without documents gives an empty
  // map.
  if (!state) return std::nullopt;
  return std::move(*state);
}

Result<void> write_conversion_state(const std::filesystem::path& pack_folder, const ConversionState& state) {
  // Whole or not at all: a build killed while it writes the state leaves the one before, and
  // the next build still reuses what that one names.
  const std::filesystem::path target = pack_folder / conversion_state_file;
  std::filesystem::path temp = target;
  // Appends to the file name, giving ".conversion-state.json.tmp" in the same folder, so the
  // rename stays within one directory.
  temp += ".tmp";
  return utils::replace_file(temp, target, json::to_compact(state), "write", "rename");
}

}  // namespace vl::commands::build
