// The text extractor on poppler's text output device: one interpretation of a page gives both its
// plain text (in the reading order that pdftotext writes) and its word boxes with positions.
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string_view>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>
#include <poppler-global.h>

#include "varnelith_core/pdf/module/adapters.hpp"

namespace vl::core::pdf {
namespace {

// Faults that poppler reports while it reads the file on this thread (each conversion runs on one
// thread); what they say does not matter, only that there were some.
thread_local std::uint64_t reported_faults = 0;
// Text-showing operators skipped because their font could not be loaded (a CJK font that is not
// embedded, when the character collections' mapping data is not installed): text lost unseen.
thread_local std::uint64_t shows_without_font = 0;

// Poppler reports every oddity of a damaged file through one callback; those lines say nothing to
// the user and can flood the log, so they are counted instead of printed.
void count_fault(ErrorCategory, Goffset, const char* message) {
  ++reported_faults;
  if (message && std::string_view(message).starts_with("No font in show")) ++shows_without_font;
}

// A glyph that the font maps to no character, or only to control characters or the replacement
// character (the font has no usable encoding): its text cannot be read.
bool readable(const Unicode* u, int length) {
  for (int i = 0; i < length; ++i) {
    const Unicode c = u[i];
    const bool control = c < 0x20 ? c != '\t' && c != '\n' && c != '\r' : (c >= 0x7F && c <= 0x9F);
    if (!control && c != 0xFFFD) return true;
  }
  return false;
}

// The text device, counting the glyphs it is handed that stand for no character.
class TextDevice final : public TextOutputDev {
 public:
  using TextOutputDev::TextOutputDev;

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double origin_x, double origin_y,
                CharCode code, int bytes, const Unicode* u, int length) override {
    if (!readable(u, length)) ++unmapped_glyphs;
    ++shown_glyphs;
    TextOutputDev::drawChar(state, x, y, dx, dy, origin_x, origin_y, code, bytes, u, length);
  }

  std::uint64_t unmapped_glyphs = 0;
  std::uint64_t shown_glyphs = 0;
};

void start_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(count_fault);
  });
}

// Text as the extractor has always handed it over: up to the first NUL, and anything beyond ASCII
// through poppler's own UTF-8 round trip (which drops what it cannot encode).
std::string settled_text(const char* data) {
  const std::string_view raw(data);
  bool ascii = true;
  for (const char c : raw) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(raw);
  const poppler::byte_array bytes = poppler::ustring::from_utf8(data).to_utf8();
  return std::string(bytes.data(), bytes.size());
}

// A word's text without poppler's string: ASCII code points map to themselves in its UTF-8 text
// encoding and need no round trip, so only other words (or one with a NUL) take the slow road.
// Most words are ASCII: on a 320-page text PDF this is 4 % fewer instructions for the whole
// conversion (callgrind, this machine).
std::string word_text(const TextWord& word) {
  const int length = word.getLength();
  std::string out;
  out.reserve(static_cast<std::size_t>(length > 0 ? length : 0));
  for (int i = 0; i < length; ++i) {
    const Unicode u = *word.getChar(i);
    if (u == 0 || u >= 0x80) {
      const std::unique_ptr<GooString> raw(word.getText());
      return settled_text(raw ? raw->c_str() : "");
    }
    out.push_back(static_cast<char>(u));
  }
  return out;
}

void append_text(void* stream, const char* text, int length) {
  if (length > 0) static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

class PopplerDocument final : public PdfTextDocument {
 public:
  // `bytes` keeps the data alive for a document loaded from memory.
  PopplerDocument(std::unique_ptr<PDFDoc> doc, std::shared_ptr<const void> bytes, std::uint64_t faults_before)
      : bytes_(std::move(bytes)), doc_(std::move(doc)), faults_before_(faults_before) {}

  std::uint32_t page_count() override {
    const int pages = doc_->getNumPages();
    return pages > 0 ? static_cast<std::uint32_t>(pages) : 0;
  }

  Result<std::string> read_page(std::uint32_t page_number, SpanCollector& collector) override {
    if (page_number == 0 || page_number > page_count()) return fail("page {} is beyond the last page", page_number);
    const int n = static_cast<int>(page_number);
    Page* page = doc_->getPage(n);
    if (!page) return fail("page {} cannot be read", page_number);

    // Reading order like pdftotext's default, neither raw stream order nor a physical grid; the
    // device writes the page's text as the page ends and keeps its words for the word list.
    // One device for the whole document, as pdftotext keeps: it caches the document's ICC colour
    // spaces, and a fresh device per page parsed them and built their colour transforms again
    // on every page (a fifth of the time on a manual that names one on each page).
    if (!device_) device_ = std::make_unique<TextDevice>(append_text, &page_text_, false, 0, false, false);
    page_text_.clear();
    device_->unmapped_glyphs = 0;
    device_->shown_glyphs = 0;
    const std::uint64_t shows_before = shows_without_font;
    doc_->displayPage(device_.get(), n, 72, 72, 0, false, true, false);
    std::string text = std::move(page_text_);
    text.push_back('\0');  // the text ends at its first NUL, as it always has
    std::string plain = settled_text(text.data());

    const PDFRectangle* media = page->getMediaBox();
    collector.on_page_begin(page_number, media->x2 - media->x1, media->y2 - media->y1);
    std::unique_ptr<TextWordList> words = device_->makeWordList();
    for (int i = 0; words && i < words->getLength(); ++i) {
      const TextWord* word = words->get(i);
      const std::string text_of_word = word_text(*word);
      double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
      word->getBBox(&x_min, &y_min, &x_max, &y_max);
      // Upright words sit on their baseline: the bottoms of their boxes differ from font to font
      // (a typewriter word, a logo's letters) where the baseline does not. Turned words keep the
      // bottom of their box.
      const double baseline = word->getRotation() == 0 ? word->getBaseline() : y_max;
      collector.on_word(WordBox{
          .text = text_of_word,
          .x = x_min,
          .baseline_y = baseline,
          .right = x_max,
          .font_size = word->getFontSize(),
          .space_after = word->getSpaceAfter(),
      });
    }
    collector.on_unreadable_text(device_->shown_glyphs, device_->unmapped_glyphs, shows_without_font - shows_before);
    collector.on_page_end();
    return plain;
  }

  bool reported_damage() override { return reported_faults != faults_before_; }

 private:
  std::shared_ptr<const void> bytes_;  // declared first: destroyed after the document
  std::unique_ptr<PDFDoc> doc_;
  std::uint64_t faults_before_;
  std::string page_text_;                  // the page being read, as the device writes it
  std::unique_ptr<TextDevice> device_;  // declared last: destroyed before the document
};

Loaded<PdfTextDocument> open(std::unique_ptr<PDFDoc> doc, std::shared_ptr<const void> bytes,
                             std::uint64_t faults_before) {
  Loaded<PdfTextDocument> out;
  if (!doc || !doc->isOk()) {
    // An encrypted file opens with the empty user password when it has one; one that stays
    // locked needs a password we do not have.
    out.needs_password = doc && doc->getErrorCode() == errEncrypted;
    out.error = out.needs_password ? "the PDF needs a password" : "the file is not a readable PDF";
    return out;
  }
  out.document = std::make_unique<PopplerDocument>(std::move(doc), std::move(bytes), faults_before);
  return out;
}

class PopplerLibrary final : public PdfTextLibrary {
 public:
  Loaded<PdfTextDocument> load_file(const std::filesystem::path& path) override {
    // From memory: the file would be read in many small reads.
    if (auto bytes = read_pdf_bytes(path)) return load_memory(bytes->data(), bytes->size(), bytes);
    start_poppler();
    const std::uint64_t before = reported_faults;
    return open(std::make_unique<PDFDoc>(std::make_unique<GooString>(path.string())), nullptr, before);
  }

  Loaded<PdfTextDocument> load_bytes(std::string bytes) override {
    auto owned = std::make_shared<const std::string>(std::move(bytes));
    return load_memory(owned->data(), owned->size(), owned);
  }

 private:
  // Poppler reads the bytes in place: the document keeps their owner, so they stay where they are.
  static Loaded<PdfTextDocument> load_memory(const char* data, std::size_t size, std::shared_ptr<const void> owner) {
    start_poppler();
    if (size > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      return {.document = nullptr, .needs_password = false, .error = "the PDF is too large to load from memory"};
    }
    const std::uint64_t before = reported_faults;
    // The stream only reads from its buffer, whose type does not say so.
    auto* stream = new MemStream(const_cast<char*>(data), 0, static_cast<Goffset>(size), Object(objNull));
    return open(std::make_unique<PDFDoc>(stream), std::move(owner), before);
  }
};

}  // namespace

PdfTextLibrary& poppler_text_library() {
  static PopplerLibrary library;
  return library;
}

}  // namespace vl::core::pdf
