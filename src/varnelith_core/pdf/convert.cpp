// One PDF file to one converted document, in passes that may each fail on their own: filter
// repair, primary extraction, page statistics, clean-up, column layout, the quality decision and,
// when the extractor fails, the fallback walk over the content operators.
#include "varnelith_core/pdf/pdf.hpp"

#include <system_error>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "model/conversion_issue.hpp"
#include "utils/text.hpp"
#include "varnelith_core/pdf/libraries.hpp"
#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {
namespace {

constexpr std::uint64_t large_file_bytes = 50'001;   // from this size on a thin text is suspicious
constexpr std::uint64_t low_signal_words = 8;        // fewer words in a large file: low signal
constexpr double layout_replacement_share = 0.5;     // layout text must keep this share of the words

constexpr std::string_view failed_message =
    "PDF extraction failed. The file may be encrypted, corrupted, or use an unsupported encoding.";
constexpr std::string_view image_only_body = "This PDF appears to contain only scanned images. OCR is required.";
constexpr std::string_view no_text_body = "No extractable text was found in this PDF.";
constexpr std::string_view empty_reason = "PDF produced empty text extraction";
constexpr std::string_view fallback_reason = "Primary PDF extractor failed; fallback text extraction succeeded.";
constexpr std::string_view fallback_warning =
    "Primary PDF extractor failed; text extracted via fallback parser. Formatting may be incomplete.";

// A library fault that surfaces as an exception counts as the failure of the step that met it.
template <class T, class F>
T guarded(T on_fault, F&& step) {
  try {
    return step();
  } catch (...) {
    return on_fault;
  }
}

struct Names {
  std::string name;       // without the extension: title, heading, summary, source tag
  std::string file_name;  // with it: source_file
};

ConvertedDocument failed_document(const Names& names, const ConversionOptions& options) {
  constexpr ConversionErrorKind kind = ConversionErrorKind::pdf_extraction_failed;
  return core::failed_document(conversion_failed_markdown(names.file_name, kind, failed_message), options,
                               std::string(failed_message), kind, std::string(issue::pdf_extraction_failed));
}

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

// Step 11: the strings of the text-showing operators, when the extractor could not read the file.
ConvertedDocument fallback_document(const Names& names, const std::filesystem::path& path,
                                    const ConversionOptions& options, const PdfLibraries& libraries,
                                    PdfObjectDocument* objects) {
  auto pages = guarded<std::optional<std::vector<std::string>>>(std::nullopt, [&]() -> std::optional<std::vector<std::string>> {
    if (objects) return walk_text_operators(*objects);
    auto walked = walk_text_operators(libraries.objects, path);
    if (!walked.ok()) return std::nullopt;
    return std::move(walked).value();
  });
  if (!pages || pages->empty()) return failed_document(names, options);
  std::string text = text::join(remove_repeated_page_lines(*pages), "\n\n");
  if (!text::trim(text).empty()) text = reflow_paragraphs(text);
  if (text::trim(text).empty()) return failed_document(names, options);
  return with_status(compose_pdf_document(options, names.name, names.file_name, path, text), options,
                     issue::pdf_fallback_extraction,
                     ConversionPartial{{}, {std::string(fallback_warning)}, std::string(fallback_reason), std::nullopt,
                                       ConversionErrorKind::pdf_extraction_failed});
}

}  // namespace

ConvertedDocument convert_pdf_with(const std::filesystem::path& path, const ConversionOptions& options,
                                   const PdfLibraries& libraries) {
  // Names.
  const Names names{file_stem_or(path, "document"), file_name_or(path, "unknown.pdf")};

  // Object reader and repair pre-pass. A file that needs a password is not read any further:
  // what the fallback walk would find in it is cipher text.
  auto objects = guarded<Loaded<PdfObjectDocument>>({}, [&] { return libraries.objects.load_file(path); });
  if (objects.needs_password) return failed_document(names, options);
  std::unique_ptr<PdfTextDocument> text_doc;
  std::uint64_t repaired_streams = 0;
  if (objects.document) {
    const std::size_t repaired = guarded<std::size_t>(0, [&] { return objects.document->repair_indirect_stream_filters(); });
    if (repaired > 0) {
      auto bytes = guarded<Result<std::string>>(fail("fault"), [&] { return objects.document->write_bytes(); });
      if (bytes.ok()) {
        auto loaded = guarded<Loaded<PdfTextDocument>>({}, [&] { return libraries.text.load_bytes(std::move(bytes).value()); });
        if (loaded.document) {
          text_doc = std::move(loaded.document);
          repaired_streams = repaired;
        }
      }
    }
  }

  // Primary extraction: the whole text, then the page texts up to the first that fails.
  if (!text_doc) {
    auto loaded = guarded<Loaded<PdfTextDocument>>({}, [&] { return libraries.text.load_file(path); });
    if (loaded.needs_password) return failed_document(names, options);
    text_doc = std::move(loaded.document);
  }
  if (!text_doc) return fallback_document(names, path, options, libraries, objects.document.get());
  auto whole = guarded<Result<std::string>>(fail("fault"), [&] { return text_doc->whole_text(); });
  if (!whole.ok()) return fallback_document(names, path, options, libraries, objects.document.get());
  const std::string whole_text = std::move(whole).value();
  auto page_texts = guarded<std::optional<std::vector<std::string>>>(std::nullopt, [&] {
    std::vector<std::string> pages;
    for (std::uint32_t n = 1;; ++n) {
      auto page = text_doc->page_text(n);
      if (!page.ok()) break;
      pages.push_back(std::move(page).value());
    }
    return std::optional{std::move(pages)};
  });

  // Page records: the object reader's statistics, completed with each page's characters.
  std::vector<PageContentStats> stats;
  if (objects.document) stats = guarded<std::vector<PageContentStats>>({}, [&] { return objects.document->page_content_stats(); });
  // A page tree that the object reader cannot read gives no statistics; the page texts count then.
  const std::size_t page_count = !stats.empty() ? stats.size() : page_texts ? page_texts->size() : 0;
  std::vector<PageContentStats> records(page_count);
  for (std::size_t i = 0; i < page_count; ++i) {
    if (i < stats.size()) {
      records[i] = stats[i];
    } else {
      records[i].page_number = static_cast<std::uint32_t>(i + 1);
    }
    records[i].text_chars = page_texts && i < page_texts->size() ? count_non_white_space((*page_texts)[i]) : 0;
  }

  // Text: page texts without repeated lines when that removed something, else the whole text.
  std::string text;
  {
    bool use_whole = true;
    if (page_texts) {
      auto cleaned = remove_repeated_page_lines(*page_texts);
      if (cleaned != *page_texts) {
        text = text::join(cleaned, "\n\n");
        use_whole = false;
      }
    }
    text = reflow_paragraphs(use_whole ? whole_text : text);
  }

  // Layout pass: column order replaces the text when it keeps at least half of its words. An
  // empty text takes the empty-text road whatever the layout says, so it is not laid out.
  std::string final_text = text;
  if (!text.empty()) {
    auto layout = guarded<std::optional<std::string>>(std::nullopt, [&]() -> std::optional<std::string> {
      auto spans = collect_positioned_spans(*text_doc);
      if (!spans.ok()) return std::nullopt;
      return build_layout_text(*spans);
    });
    if (layout) {
      const auto primary_words = static_cast<double>(text::count_words(text));
      const auto layout_words = static_cast<double>(text::count_words(*layout));
      if (layout_words >= layout_replacement_share * primary_words) final_text = std::move(*layout);
    }
  }

  PdfPageReport report{records, page_count, repaired_streams};

  // Empty text: a scan without text operators, or text that cannot be extracted.
  if (text.empty()) {
    const bool has_text = guarded<bool>(true, [&] {
      auto found = objects.document ? has_text_operators(*objects.document) : has_text_operators(libraries.objects, path);
      return !found.ok() || *found;  // an inspection that fails is not taken for a scan
    });
    const std::string_view body = has_text ? no_text_body : image_only_body;
    return with_status(compose_pdf_document(options, names.name, names.file_name, path, body), options,
                       has_text ? issue::no_extractable_pdf_text : issue::image_only_pdf,
                       ConversionPartial{{}, {}, std::string(empty_reason), std::move(report),
                                         ConversionErrorKind::empty_text_layer});
  }

  // Measures and decision.
  std::error_code ec;
  const std::uint64_t size = std::filesystem::file_size(path, ec);
  const bool large = !ec && size >= large_file_bytes;
  const std::uint64_t words = text::count_words(final_text);
  std::string markdown = compose_pdf_document(options, names.name, names.file_name, path, final_text);

  if (const auto code = model::conversion_issue_code(page_text_entries(report), page_count)) {
    std::uint64_t without_text = 0;
    for (const auto& r : records) without_text += r.text_chars < model::min_page_text_length ? 1 : 0;
    const std::string_view why = *code == model::issue_content_stream_decode_failure
                                     ? "content-stream decode failure"
                                     : "no extractable text layer on those pages";
    std::string reason = fmt::format("{} of {} pages produced no extractable text ({}); extracted content is incomplete",
                                     without_text, page_count, why);
    std::vector<std::string> warnings{reason};
    return with_status(std::move(markdown), options, issue::partial_pdf,
                       ConversionPartial{{}, std::move(warnings), std::move(reason), std::move(report),
                                         ConversionErrorKind::empty_text_layer});
  }
  if (large && words < low_signal_words) {
    return with_status(std::move(markdown), options, issue::partial_pdf,
                       ConversionPartial{{}, {}, fmt::format("PDF extraction is low-signal ({} words)", words),
                                         std::move(report), ConversionErrorKind::empty_text_layer});
  }
  return with_status(std::move(markdown), options, std::nullopt, ConversionSuccess{{}, {}, std::move(report)});
}

}  // namespace vl::core::pdf

namespace vl::core {

std::vector<model::PageTextEntry> page_text_entries(const PdfPageReport& report) {
  std::vector<model::PageTextEntry> entries;
  entries.reserve(report.pages.size());
  for (const auto& p : report.pages) entries.push_back({p.text_chars, p.page_number, p.filter_by_reference, p.decode_failed});
  return entries;
}

ConvertedDocument convert_pdf_in_process(const std::filesystem::path& path, const ConversionOptions& options) {
  return pdf::convert_pdf_with(path, options, pdf::default_pdf_libraries());
}

}  // namespace vl::core
