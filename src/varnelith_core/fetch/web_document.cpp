// The converters read files, so a fetched document is written to a file of its own in the
// system's temporary folder for its conversion and removed after it.
#include "varnelith_core/fetch/web_document.hpp"

#include <filesystem>
#include <system_error>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "utils/file_io.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"
#include "varnelith_core/html/html.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::core {
namespace {

namespace fs = std::filesystem;

struct DocumentKind {
  std::string_view extension;  // picks the converter
  std::string_view word;       // in failure texts
};

// A folder of our own for one document, removed with what it holds when it goes out of scope.
class TemporaryFolder {
 public:
  static Result<TemporaryFolder> create() {
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) return fail("Failed to find the temporary folder: {}", ec.message());
    const auto name = utils::uuid_v4_text();
    if (!name) return fail_text("Failed to name a temporary folder: no randomness");
    const fs::path path = base / ("varnelith-web-" + *name);
    if (!fs::create_directory(path, ec) || ec) {
      return fail("Failed to create {}: {}", path.string(), ec ? ec.message() : "it exists already");
    }
    return TemporaryFolder(path);
  }
  TemporaryFolder(TemporaryFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TemporaryFolder& operator=(TemporaryFolder&&) = delete;
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;
  ~TemporaryFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);  // a folder that cannot be removed is left; nothing depends on it
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TemporaryFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

// The media type as a failure text shows it: outside input, so only a plain token is repeated.
std::string shown_media_type(std::string_view type) {
  constexpr std::size_t max_shown = 100;
  const bool plain = !type.empty() && type.size() <= max_shown &&
                     type.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789/.+-_") == std::string_view::npos;
  return plain ? std::string(type) : std::string("content of no known type");
}

Result<std::string> convert_document(std::string_view content, const DocumentKind& kind,
                                     const std::atomic<bool>* cancel) {
  VL_TRY(const TemporaryFolder folder, TemporaryFolder::create());
  const fs::path file = folder.path() / fmt::format("web-source.{}", kind.extension);
  if (const std::error_code ec = utils::write_file(file, content, true)) {
    return fail("Failed to write {}: {}", file.string(), ec.message());
  }
  ConversionOptions options;
  options.output_profile = std::string(body_only_profile);  // the build writes the front matter
  options.cancel = cancel;
  VL_TRY(ConvertedDocument converted, convert_in_worker(file, options));
  if (const auto* failed = std::get_if<ConversionFailed>(&converted.status)) return fail_text(failed->message);
  if (text::trim(converted.markdown).empty()) return fail("no text was found in the {}", kind.word);
  return std::move(converted.markdown);
}

}  // namespace

Result<std::string> web_page_markdown(const WebPageFetch& page, const std::atomic<bool>* cancel) {
  switch (page.kind) {
    case WebContentKind::html: return html_to_markdown_text(page.html);
    case WebContentKind::text: return convert_document(page.html, {"txt", "text"}, cancel);
    case WebContentKind::pdf: return convert_document(page.bytes, {"pdf", "PDF"}, cancel);
    case WebContentKind::docx: return convert_document(page.bytes, {"docx", "DOCX"}, cancel);
    case WebContentKind::epub: return convert_document(page.bytes, {"epub", "EPUB"}, cancel);
    case WebContentKind::unsupported: break;
  }
  return fail("the address gives {}, which is no web page, PDF, DOCX, EPUB or text", shown_media_type(page.media_type));
}

}  // namespace vl::core
