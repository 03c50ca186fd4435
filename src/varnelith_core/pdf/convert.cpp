// One PDF file to one converted document, in passes that may each fail on their own: filter
// repair, primary extraction, page statistics, clean-up, column layout, the quality decision and,
// when the extractor fails, the fallback walk over the content operators.
#include "varnelith_core/pdf/pdf.hpp"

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
#include "varnelith_core/pdf/file_identity.hpp"
#include "varnelith_core/pdf/libraries.hpp"
#include "varnelith_core/pdf/text_units.hpp"

namespace vl::core::pdf {
namespace {

constexpr std::string_view fallback_warning =
    "Primary PDF extractor failed; text extracted via fallback parser. Formatting may be incomplete.";

ConvertedDocument failed_document(const DocumentNames& names, const ConversionOptions& options) {
  constexpr ConversionIssue issue = ConversionIssue::pdf_extraction_failed;
  constexpr ConversionErrorKind kind = issue_kind(issue);
  return core::failed_document(conversion_failed_markdown(names.file_name, kind, issue_text(issue)), options,
                               std::string(issue_text(issue)), kind, std::string(issue_code(issue)));
}

// Step 11: the strings of the text-showing operators, when the extractor could not read the file.
ConvertedDocument fallback_document(const DocumentNames& names, const std::filesystem::path& path,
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
          page.part.unreadable_text = loses_unreadable_text(spans.front());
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

}  // namespace

ConvertedDocument convert_pdf_with(const std::filesystem::path& path, const ConversionOptions& options,
                                   const PdfLibraries& libraries) {
  const DocumentNames names = document_names(path);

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
  return *finish_document(names, path, options, *pages, stats, repaired_streams, &has_text);
}

namespace {

// The documents of one PDF, each opened (and its page tree walked) once, on first use.
struct OpenPdf {
  std::filesystem::path path;
  std::optional<FileIdentity> identity;
  PdfLibraries libraries;
  std::unique_ptr<PdfTextDocument> text;
  std::unique_ptr<PdfObjectDocument> objects;
  bool text_tried = false;
  bool objects_tried = false;

  PdfTextDocument* text_document() {
    if (!text_tried) {
      text_tried = true;
      text = libraries.text.load_file(path).document;
    }
    return text.get();
  }
  PdfObjectDocument* object_document() {
    if (!objects_tried) {
      objects_tried = true;
      objects = libraries.objects.load_file(path).document;
    }
    return objects.get();
  }
};

// A worker reads the ranges of one long PDF one after another: the file stays open between them,
// so each range costs its own pages only, not another parse of the whole file and its page tree.
std::unique_ptr<OpenPdf>& kept_pdf() {
  static std::unique_ptr<OpenPdf> kept;
  return kept;
}

std::optional<PdfPageRange> read_range_of(OpenPdf& pdf, std::uint32_t first, std::uint32_t last,
                                          std::uint32_t more_pages_than) {
  PdfTextDocument* doc = pdf.text_document();
  if (!doc) return std::nullopt;
  const std::uint32_t count = doc->page_count();
  if (count <= more_pages_than) return std::nullopt;
  last = std::min(last, count);
  if (first == 0 || first > last) return std::nullopt;
  std::vector<PageRead> pages = read_pages(*doc, first, last);
  if (doc->reported_damage()) return std::nullopt;
  for (const auto& p : pages) {
    if (!p.readable || p.part.unreadable_text) return std::nullopt;
  }
  PdfObjectDocument* objects = pdf.object_document();
  if (!objects || objects->page_count() != count) return std::nullopt;
  std::vector<PageContentStats> stats = objects->page_content_stats(first - 1, last - first + 1);
  if (stats.size() != pages.size() || any_flag(stats)) return std::nullopt;
  PdfPageRange range{count, first, {}};
  range.pages.reserve(pages.size());
  for (std::size_t i = 0; i < pages.size(); ++i) {
    pages[i].part.stats = stats[i];
    range.pages.push_back(std::move(pages[i].part));
  }
  return range;
}

}  // namespace

std::optional<PdfPageRange> read_page_range_with(const std::filesystem::path& path, std::uint32_t first,
                                                 std::uint32_t last, const PdfLibraries& libraries,
                                                 std::uint32_t more_pages_than) {
  try {
    OpenPdf pdf{.path = path, .libraries = libraries};
    return read_range_of(pdf, first, last, more_pages_than);
  } catch (...) {
    return std::nullopt;  // a library fault: the whole conversion will meet it and deal with it
  }
}

std::optional<PdfPageRange> read_kept_page_range(const std::filesystem::path& path, std::uint32_t first,
                                                 std::uint32_t last, std::uint32_t more_pages_than,
                                                 const PdfLibraries& libraries) {
  std::unique_ptr<OpenPdf>& kept = kept_pdf();
  const std::optional<FileIdentity> identity = identity_of(path.c_str());
  if (!kept || kept->path != path || !identity || kept->identity != identity ||
      &kept->libraries.text != &libraries.text || &kept->libraries.objects != &libraries.objects) {
    kept.reset();
    kept = std::make_unique<OpenPdf>(OpenPdf{.path = path, .identity = identity, .libraries = libraries});
  }
  try {
    auto range = read_range_of(*kept, first, last, more_pages_than);
    if (!range) kept.reset();  // the whole conversion follows, on a fresh reading
    return range;
  } catch (...) {
    kept.reset();
    return std::nullopt;
  }
}

void release_kept_pdf() { kept_pdf().reset(); }

}  // namespace vl::core::pdf

namespace vl::core {

Result<ConvertedDocument> convert_pdf_in_process(const std::filesystem::path& path, const ConversionOptions& options) {
  VL_TRY(const pdf::PdfLibraries libraries, pdf::pdf_libraries());
  return pdf::convert_pdf_with(path, options, libraries);
}

std::optional<PdfPageRange> read_pdf_page_range(const std::filesystem::path& path, std::uint32_t first,
                                                std::uint32_t last) {
  auto libraries = pdf::pdf_libraries();
  if (!libraries.ok()) return std::nullopt;
  return pdf::read_kept_page_range(path, first, last, 0, *libraries);
}

void release_kept_pdf_ranges() { pdf::release_kept_pdf(); }

std::variant<Result<ConvertedDocument>, PdfPageRange> convert_pdf_or_first_range(const std::filesystem::path& path,
                                                                                const ConversionOptions& options,
                                                                                std::uint32_t split_above,
                                                                                std::uint32_t range_pages) {
  auto libraries = pdf::pdf_libraries();
  if (!libraries.ok()) return Result<ConvertedDocument>(std::move(libraries).error());
  if (split_above > 0 && range_pages > 0) {
    // A sound long file answers its first pages, and the caller hands the rest to other workers.
    auto first = pdf::read_kept_page_range(path, 1, range_pages, split_above, *libraries);
    if (first) return std::move(*first);
  }
  return Result<ConvertedDocument>(pdf::convert_pdf_with(path, options, *libraries));
}

}  // namespace vl::core
