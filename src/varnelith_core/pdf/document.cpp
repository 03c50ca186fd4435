// The converted document from the pages' text: page records, repeated lines, paragraphs, the
// column layout, the quality decision and the record.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <system_error>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "model/conversion_issue.hpp"
#include "utils/text.hpp"
#include "varnelith_core/pdf/pdf.hpp"
#include "varnelith_core/pdf/pdf_internal.hpp"
#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {
namespace {

constexpr std::uint64_t large_file_bytes = 50'001;   // from this size on a thin text is suspicious
constexpr std::uint64_t low_signal_words = 8;        // fewer words in a large file: low signal
constexpr double layout_replacement_share = 0.5;     // layout text must keep this share of the words

constexpr std::string_view empty_reason = "PDF produced empty text extraction";
constexpr std::size_t pages_named = 10;  // a warning names this many pages, then counts the rest

// The warning for pages whose text could not all be turned into characters, naming them; none
// when every page could be read.
std::optional<std::string> unreadable_text_warning(const std::vector<PageRead>& pages,
                                                   const std::vector<PageContentStats>& records) {
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (!pages[i].part.unreadable_text) continue;
    numbers.push_back(i < records.size() ? records[i].page_number : static_cast<std::uint32_t>(i + 1));
  }
  if (numbers.empty()) return std::nullopt;
  std::string named;
  for (std::size_t i = 0; i < numbers.size() && i < pages_named; ++i) named += fmt::format("{}{}", i ? ", " : "", numbers[i]);
  if (numbers.size() > pages_named) named += fmt::format(" and {} more", numbers.size() - pages_named);
  return fmt::format("{} of {} pages have text that cannot be mapped to characters (page{} {}); extracted content is incomplete",
                     numbers.size(), std::max(pages.size(), records.size()), numbers.size() > 1 ? "s" : "", named);
}

}  // namespace

ConvertedDocument with_status(std::string markdown, const ConversionOptions& options,
                              std::optional<std::string_view> issue_code, ConversionOutcome status) {
  ConvertedDocument doc;
  doc.sections = build_document_sections(options, markdown);
  if (issue_code) doc.issue_code = std::string(*issue_code);
  std::visit(
      [&](auto& s) {
        if constexpr (!std::is_same_v<std::decay_t<decltype(s)>, ConversionFailed>) s.content = markdown;
      },
      status);
  doc.status = std::move(status);
  doc.markdown = std::move(markdown);
  return doc;
}

std::optional<ConvertedDocument> finish_document(const DocumentNames& names, const std::filesystem::path& path,
                                                 const ConversionOptions& options, const std::vector<PageRead>& pages,
                                                 const std::vector<PageContentStats>& stats,
                                                 std::uint64_t repaired_streams,
                                                 const std::function<bool()>* has_text_operators) {
  // The whole text has every page (an unreadable one adds nothing); the page texts end before
  // the first unreadable page.
  std::string whole_text;
  std::vector<std::string> page_texts;
  bool all_readable = true;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) whole_text.append("\n\n");
    if (pages[i].readable) whole_text.append(pages[i].part.text);
    all_readable = all_readable && pages[i].readable;
    if (all_readable) page_texts.push_back(pages[i].part.text);
  }

  // Page records: the object reader's statistics, completed with each page's characters.
  // A page tree that the object reader cannot read gives no statistics; the page texts count then.
  const std::size_t page_count = !stats.empty() ? stats.size() : page_texts.size();
  std::vector<PageContentStats> records(page_count);
  for (std::size_t i = 0; i < page_count; ++i) {
    if (i < stats.size()) {
      records[i] = stats[i];
    } else {
      records[i].page_number = static_cast<std::uint32_t>(i + 1);
    }
    records[i].text_chars = i < page_texts.size() ? count_non_white_space(page_texts[i]) : 0;
  }

  // Text: page texts without repeated lines when that removed something, else the whole text.
  std::string text;
  {
    auto cleaned = remove_repeated_page_lines(page_texts);
    text = reflow_paragraphs(cleaned != page_texts ? text::join(cleaned, "\n\n") : whole_text);
  }

  // Layout pass: column order replaces the text when it keeps at least half of its words. An
  // empty text takes the empty-text road whatever the layout says, so it is not laid out; nor is
  // a document with a page that could not be read.
  std::string final_text = text;
  std::optional<std::uint64_t> final_words;  // counted once: the text is a megabyte on long files
  if (!text.empty() && all_readable) {
    auto layout = guarded<std::optional<std::string>>(std::nullopt, [&]() -> std::optional<std::string> {
      std::vector<LayoutPage> laid_out;
      laid_out.reserve(pages.size());
      // A page without columns reads as the extractor reads it: the layout has no order of its own
      // to give it, and the extractor's keeps what the layout does not look at (tables read as the
      // extractor reads them, formulas, drop capitals).
      for (const auto& p : pages) laid_out.push_back({p.part.layout_split ? p.part.layout_text : p.part.text, p.part.layout_split});
      return join_layout_pages(laid_out);
    });
    if (layout) {
      const std::uint64_t primary_words = text::count_words(text);
      const std::uint64_t layout_words = text::count_words(*layout);
      const bool keeps_words =
          static_cast<double>(layout_words) >= layout_replacement_share * static_cast<double>(primary_words);
      if (keeps_words) final_text = std::move(*layout);
      final_words = keeps_words ? layout_words : primary_words;
    }
  }

  PdfPageReport report{records, page_count, repaired_streams};
  const std::optional<std::string> unreadable = unreadable_text_warning(pages, records);

  // Empty text: a scan without text operators, or text that cannot be extracted.
  if (text.empty()) {
    if (!has_text_operators) return std::nullopt;
    const bool has_text = guarded<bool>(true, [&] { return (*has_text_operators)(); });
    const ConversionIssue issue = has_text ? ConversionIssue::no_extractable_pdf_text : ConversionIssue::image_only_pdf;
    return with_status(compose_pdf_document(options, names.name, names.file_name, path, issue_text(issue)), options,
                       issue_code(issue),
                       ConversionPartial{{}, unreadable ? std::vector{*unreadable} : std::vector<std::string>{},
                                         std::string(empty_reason), std::move(report), issue_kind(issue)});
  }

  // Measures and decision.
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  const bool large = !ec && size >= large_file_bytes;
  const std::uint64_t words = final_words ? *final_words : text::count_words(final_text);
  std::string markdown = compose_pdf_document(options, names.name, names.file_name, path, final_text, words);

  if (const auto code = model::conversion_issue_code(page_text_entries(report), page_count)) {
    std::uint64_t without_text = 0;
    for (const auto& r : records) without_text += r.text_chars < model::min_page_text_length ? 1 : 0;
    const std::string_view why = issue_text(*code == issue_code(ConversionIssue::content_stream_decode_failure)
                                                ? ConversionIssue::content_stream_decode_failure
                                                : ConversionIssue::pages_missing_text);
    std::string reason = fmt::format("{} of {} pages produced no extractable text ({}); extracted content is incomplete",
                                     without_text, page_count, why);
    std::vector<std::string> warnings{reason};
    if (unreadable) warnings.push_back(*unreadable);
    return with_status(std::move(markdown), options, issue_code(ConversionIssue::partial_pdf),
                       ConversionPartial{{}, std::move(warnings), std::move(reason), std::move(report),
                                         issue_kind(ConversionIssue::partial_pdf)});
  }
  // Text that could not be mapped to characters is missing from the body without a trace there.
  if (unreadable) {
    return with_status(std::move(markdown), options, issue_code(ConversionIssue::partial_pdf),
                       ConversionPartial{{}, {*unreadable}, *unreadable, std::move(report),
                                         issue_kind(ConversionIssue::partial_pdf)});
  }
  if (large && words < low_signal_words) {
    return with_status(std::move(markdown), options, issue_code(ConversionIssue::partial_pdf),
                       ConversionPartial{{}, {}, fmt::format("PDF extraction is low-signal ({} words)", words),
                                         std::move(report), issue_kind(ConversionIssue::partial_pdf)});
  }
  return with_status(std::move(markdown), options, std::nullopt, ConversionSuccess{{}, {}, std::move(report)});
}

DocumentNames document_names(const std::filesystem::path& path) {
  return {file_stem_or(path, "document"), file_name_or(path, "unknown.pdf")};
}

}  // namespace vl::core::pdf

namespace vl::core {

std::vector<model::PageTextEntry> page_text_entries(const PdfPageReport& report) {
  std::vector<model::PageTextEntry> entries;
  entries.reserve(report.pages.size());
  for (const auto& p : report.pages) entries.push_back({p.text_chars, p.page_number, p.filter_by_reference, p.decode_failed});
  return entries;
}

std::optional<ConvertedDocument> join_pdf_pages(const std::filesystem::path& path, const ConversionOptions& options,
                                                const std::vector<PdfPagePart>& parts) {
  std::vector<pdf::PageRead> pages;
  std::vector<PageContentStats> stats;
  pages.reserve(parts.size());
  stats.reserve(parts.size());
  for (const auto& part : parts) {
    pages.push_back({true, part});
    stats.push_back(part.stats);
  }
  return pdf::finish_document(pdf::document_names(path), path, options, pages, stats, 0, nullptr);
}

}  // namespace vl::core
