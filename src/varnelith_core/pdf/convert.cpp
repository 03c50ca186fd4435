// One PDF file to one converted document, in passes that may each fail on their own: filter
// repair, primary extraction, page statistics, clean-up, column layout, the quality decision and,
// when the extractor fails, the fallback walk over the content operators.
#include "varnelith_core/pdf/pdf.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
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

constexpr std::string_view empty_reason = "PDF produced empty text extraction";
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
  constexpr ConversionIssue issue = ConversionIssue::pdf_extraction_failed;
  constexpr ConversionErrorKind kind = issue_kind(issue);
  return core::failed_document(conversion_failed_markdown(names.file_name, kind, issue_text(issue)), options,
                               std::string(issue_text(issue)), kind, std::string(issue_code(issue)));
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
  constexpr ConversionIssue issue = ConversionIssue::pdf_fallback_extraction;
  return with_status(compose_pdf_document(options, names.name, names.file_name, path, text), options,
                     issue_code(issue),
                     ConversionPartial{{}, {std::string(fallback_warning)}, std::string(issue_text(issue)),
                                       std::nullopt, issue_kind(issue)});
}

// What the first pass learns of one page: its text and, for the layout pass, its column order.
struct PageRead {
  bool readable = false;
  PdfPagePart part;
};

// The first pass over pages [first, last]: each page is interpreted once. A page that cannot be
// read (or whose reading meets a library fault) is marked; the pass goes on past it.
std::vector<PageRead> read_pages(PdfTextDocument& document, std::uint32_t first, std::uint32_t last) {
  std::vector<PageRead> pages;
  pages.reserve(last >= first ? last - first + 1 : 0);
  for (std::uint32_t n = first; n <= last && n != 0; ++n) {
    PageRead page;
    try {
      SpanCollector collector;
      auto text = document.read_page(n, collector);
      if (text.ok()) {
        page.part.text = std::move(text).value();
        auto spans = collector.take_pages();
        if (!spans.empty()) {
          LayoutPage laid_out = layout_page(spans.front());
          page.part.layout_text = std::move(laid_out.text);
          page.part.layout_split = laid_out.split;
        }
        page.readable = true;
      }
    } catch (...) {
      page = PageRead{};
    }
    pages.push_back(std::move(page));
    if (n == UINT32_MAX) break;
  }
  return pages;
}

bool any_flag(const std::vector<PageContentStats>& stats) {
  for (const auto& s : stats) {
    if (s.filter_by_reference || s.decode_failed) return true;
  }
  return false;
}

// Steps 4 to 10 over the first pass: page records, text, layout, the decision and the record. An
// empty text is told apart as a scan by `has_text_operators`; without it there is no answer.
std::optional<ConvertedDocument> finish(const Names& names, const std::filesystem::path& path,
                                        const ConversionOptions& options, const std::vector<PageRead>& pages,
                                        const std::vector<PageContentStats>& stats, std::uint64_t repaired_streams,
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
  if (!text.empty() && all_readable) {
    auto layout = guarded<std::optional<std::string>>(std::nullopt, [&]() -> std::optional<std::string> {
      std::vector<LayoutPage> laid_out;
      laid_out.reserve(pages.size());
      for (const auto& p : pages) laid_out.push_back({p.part.layout_text, p.part.layout_split});
      return join_layout_pages(laid_out);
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
    if (!has_text_operators) return std::nullopt;
    const bool has_text = guarded<bool>(true, [&] { return (*has_text_operators)(); });
    const ConversionIssue issue = has_text ? ConversionIssue::no_extractable_pdf_text : ConversionIssue::image_only_pdf;
    return with_status(compose_pdf_document(options, names.name, names.file_name, path, issue_text(issue)), options,
                       issue_code(issue),
                       ConversionPartial{{}, {}, std::string(empty_reason), std::move(report), issue_kind(issue)});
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
    const std::string_view why = issue_text(*code == issue_code(ConversionIssue::content_stream_decode_failure)
                                                ? ConversionIssue::content_stream_decode_failure
                                                : ConversionIssue::pages_missing_text);
    std::string reason = fmt::format("{} of {} pages produced no extractable text ({}); extracted content is incomplete",
                                     without_text, page_count, why);
    std::vector<std::string> warnings{reason};
    return with_status(std::move(markdown), options, issue_code(ConversionIssue::partial_pdf),
                       ConversionPartial{{}, std::move(warnings), std::move(reason), std::move(report),
                                         issue_kind(ConversionIssue::partial_pdf)});
  }
  if (large && words < low_signal_words) {
    return with_status(std::move(markdown), options, issue_code(ConversionIssue::partial_pdf),
                       ConversionPartial{{}, {}, fmt::format("PDF extraction is low-signal ({} words)", words),
                                         std::move(report), issue_kind(ConversionIssue::partial_pdf)});
  }
  return with_status(std::move(markdown), options, std::nullopt, ConversionSuccess{{}, {}, std::move(report)});
}

Names names_of(const std::filesystem::path& path) {
  return {file_stem_or(path, "document"), file_name_or(path, "unknown.pdf")};
}

}  // namespace

ConvertedDocument convert_pdf_with(const std::filesystem::path& path, const ConversionOptions& options,
                                   const PdfLibraries& libraries) {
  const Names names = names_of(path);

  // First pass: the extractor reads every page once, for its text and its word boxes. A file
  // that needs a password is not read any further: what the fallback walk would find in it is
  // cipher text.
  auto loaded = guarded<Loaded<PdfTextDocument>>({}, [&] { return libraries.text.load_file(path); });
  if (loaded.needs_password) return failed_document(names, options);
  std::unique_ptr<PdfTextDocument> text_doc = std::move(loaded.document);
  std::optional<std::vector<PageRead>> pages;
  if (text_doc) {
    pages = guarded<std::optional<std::vector<PageRead>>>(std::nullopt, [&] {
      return std::optional{read_pages(*text_doc, 1, text_doc->page_count())};
    });
  }
  bool damaged = text_doc && guarded<bool>(true, [&] { return text_doc->reported_damage(); });

  // The object reader: page statistics, the fallback walk and the scan inspection.
  auto objects = guarded<Loaded<PdfObjectDocument>>({}, [&] { return libraries.objects.load_file(path); });
  if (objects.needs_password) return failed_document(names, options);
  if (!pages) return fallback_document(names, path, options, libraries, objects.document.get());

  std::vector<PageContentStats> stats;
  const auto read_stats = [&] {
    stats = guarded<std::vector<PageContentStats>>({}, [&] { return objects.document->page_content_stats(0, SIZE_MAX); });
  };
  if (objects.document) read_stats();

  // The repair scan resolves every object of the file: only for a file that showed damage, to
  // the extractor or in its page contents.
  std::uint64_t repaired_streams = 0;
  if (objects.document && (damaged || any_flag(stats))) {
    const std::size_t repaired = guarded<std::size_t>(0, [&] { return objects.document->repair_indirect_stream_filters(); });
    if (repaired > 0) {
      read_stats();
      // The extractor follows indirect filters itself, so the repaired file reads as the original
      // did unless the extractor met other damage: only then is it written out and read anew.
      if (!damaged) {
        repaired_streams = repaired;
      } else {
        auto bytes = guarded<Result<std::string>>(fail("fault"), [&] { return objects.document->write_bytes(); });
        if (bytes.ok()) {
          auto again = guarded<Loaded<PdfTextDocument>>({}, [&] { return libraries.text.load_bytes(std::move(bytes).value()); });
          if (again.document) {
            pages = guarded<std::optional<std::vector<PageRead>>>(std::nullopt, [&] {
              return std::optional{read_pages(*again.document, 1, again.document->page_count())};
            });
            if (!pages) return fallback_document(names, path, options, libraries, objects.document.get());
            repaired_streams = repaired;
          }
        }
      }
    }
  }

  const std::function<bool()> has_text = [&] {
    auto found = objects.document ? has_text_operators(*objects.document) : has_text_operators(libraries.objects, path);
    return !found.ok() || *found;  // an inspection that fails is not taken for a scan
  };
  return *finish(names, path, options, *pages, stats, repaired_streams, &has_text);
}

std::optional<PdfPageRange> read_page_range_with(const std::filesystem::path& path, std::uint32_t first,
                                                 std::uint32_t last, const PdfLibraries& libraries,
                                                 std::uint32_t more_pages_than) {
  try {
    auto loaded = libraries.text.load_file(path);
    if (!loaded.document) return std::nullopt;
    PdfTextDocument& doc = *loaded.document;
    const std::uint32_t count = doc.page_count();
    if (count <= more_pages_than) return std::nullopt;
    last = std::min(last, count);
    if (first == 0 || first > last) return std::nullopt;
    std::vector<PageRead> pages = read_pages(doc, first, last);
    if (doc.reported_damage()) return std::nullopt;
    for (const auto& p : pages) {
      if (!p.readable) return std::nullopt;
    }
    auto objects = libraries.objects.load_file(path);
    if (!objects.document || objects.document->page_count() != count) return std::nullopt;
    std::vector<PageContentStats> stats = objects.document->page_content_stats(first - 1, last - first + 1);
    if (stats.size() != pages.size() || any_flag(stats)) return std::nullopt;
    PdfPageRange range{count, first, {}};
    range.pages.reserve(pages.size());
    for (std::size_t i = 0; i < pages.size(); ++i) {
      pages[i].part.stats = stats[i];
      range.pages.push_back(std::move(pages[i].part));
    }
    return range;
  } catch (...) {
    return std::nullopt;  // a library fault: the whole conversion will meet it and deal with it
  }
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

std::optional<PdfPageRange> read_pdf_page_range(const std::filesystem::path& path, std::uint32_t first,
                                                std::uint32_t last) {
  return pdf::read_page_range_with(path, first, last, pdf::default_pdf_libraries());
}

std::variant<ConvertedDocument, PdfPageRange> convert_pdf_or_first_range(const std::filesystem::path& path,
                                                                        const ConversionOptions& options,
                                                                        std::uint32_t split_above,
                                                                        std::uint32_t range_pages) {
  if (split_above > 0 && range_pages > 0) {
    // A sound long file answers its first pages, and the caller hands the rest to other workers.
    auto first = pdf::read_page_range_with(path, 1, range_pages, pdf::default_pdf_libraries(), split_above);
    if (first) return std::move(*first);
  }
  return convert_pdf_in_process(path, options);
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
  return pdf::finish(pdf::names_of(path), path, options, pages, stats, 0, nullptr);
}

}  // namespace vl::core
