// The text extractor on poppler-cpp: plain text per page and word boxes with positions.
#include <cstring>
#include <limits>
#include <exception>
#include <mutex>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "varnelith_core/pdf/libraries.hpp"

namespace vl::core::pdf {
namespace {

// Reading order like pdftotext's default, neither raw stream order nor a physical grid.
constexpr auto plain_text_layout = poppler::page::non_raw_non_physical_layout;

std::string to_utf8(const poppler::ustring& text) {
  const poppler::byte_array bytes = text.to_utf8();
  return std::string(bytes.data(), bytes.size());
}

// Poppler reports every oddity of a damaged file on standard error; those lines say nothing to
// the user and can flood the log, so they are dropped.
void quiet_poppler() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function([](const std::string&, void*) {}, nullptr); });
}

class PopplerDocument final : public PdfTextDocument {
 public:
  // `bytes` keeps the data alive for a document loaded from memory.
  PopplerDocument(std::unique_ptr<poppler::document> doc, std::unique_ptr<std::string> bytes)
      : bytes_(std::move(bytes)), doc_(std::move(doc)) {}

  Result<std::string> whole_text() override {
    std::string text;
    const int pages = doc_->pages();
    for (int i = 0; i < pages; ++i) {
      // A page that cannot be read adds nothing here; the page texts end before it.
      auto page = page_text(static_cast<std::uint32_t>(i + 1));
      if (i > 0) text.append("\n\n");
      if (page.ok()) text.append(*page);
    }
    return text;
  }

  Result<std::string> page_text(std::uint32_t page_number) override {
    if (page_number == 0 || page_number > static_cast<std::uint32_t>(doc_->pages())) {
      return fail("page {} is beyond the last page", page_number);
    }
    // The whole text and the page texts ask for the same pages: each is extracted once.
    if (cache_.size() < page_number) cache_.resize(page_number);
    auto& cached = cache_[page_number - 1];
    if (!cached) {
      std::unique_ptr<poppler::page> page(doc_->create_page(static_cast<int>(page_number - 1)));
      if (!page) return fail("page {} cannot be read", page_number);
      cached = to_utf8(page->text(poppler::rectf(), plain_text_layout));
    }
    return *cached;
  }

  Result<void> walk_words(SpanCollector& collector) override {
    const int pages = doc_->pages();
    for (int i = 0; i < pages; ++i) {
      std::unique_ptr<poppler::page> page(doc_->create_page(i));
      if (!page) return fail("page {} cannot be read", i + 1);
      const poppler::rectf media = page->page_rect(poppler::media_box);
      collector.on_page_begin(static_cast<std::uint32_t>(i + 1), media.width(), media.height());
      for (const auto& box : page->text_list(poppler::page::text_list_include_font)) {
        const std::string text = to_utf8(box.text());
        const poppler::rectf r = box.bbox();
        collector.on_word(WordBox{
            .text = text,
            .x = r.x(),
            .baseline_y = r.y() + r.height(),  // the box's bottom: words on one baseline share it
            .right = r.x() + r.width(),
            .font_size = box.get_font_size(),
            .space_after = box.has_space_after(),
        });
      }
      collector.on_page_end();
    }
    return {};
  }

 private:
  std::unique_ptr<std::string> bytes_;  // declared first: destroyed after the document
  std::unique_ptr<poppler::document> doc_;
  std::vector<std::optional<std::string>> cache_;
};

Loaded<PdfTextDocument> open(std::unique_ptr<poppler::document> doc, std::unique_ptr<std::string> bytes) {
  Loaded<PdfTextDocument> out;
  if (!doc) {
    out.error = "the file is not a readable PDF";
    return out;
  }
  // An encrypted file with an empty user password opens unlocked; one that stays locked needs a
  // password we do not have.
  // unlock() answers whether the document is still locked.
  if (doc->is_locked() && doc->unlock("", "")) {
    out.needs_password = true;
    out.error = "the PDF needs a password";
    return out;
  }
  out.document = std::make_unique<PopplerDocument>(std::move(doc), std::move(bytes));
  return out;
}

class PopplerLibrary final : public PdfTextLibrary {
 public:
  Loaded<PdfTextDocument> load_file(const std::filesystem::path& path) override {
    quiet_poppler();
    return open(std::unique_ptr<poppler::document>(poppler::document::load_from_file(path.string())), nullptr);
  }

  Loaded<PdfTextDocument> load_bytes(std::string bytes) override {
    quiet_poppler();
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return {.document = nullptr, .needs_password = false, .error = "the PDF is too large to load from memory"};
    }
    // Poppler reads the bytes in place: the document keeps them, at a fixed address.
    auto owned = std::make_unique<std::string>(std::move(bytes));
    auto doc = poppler::document::load_from_raw_data(owned->data(), static_cast<int>(owned->size()));
    return open(std::unique_ptr<poppler::document>(doc), std::move(owned));
  }
};

}  // namespace

PdfTextLibrary& poppler_text_library() {
  static PopplerLibrary library;
  return library;
}

}  // namespace vl::core::pdf
