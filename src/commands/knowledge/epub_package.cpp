// EPUB package facts by substring search over the container and the package document.
#include "commands/knowledge/epub_package.hpp"

#include <charconv>
#include <vector>

#include "utils/text.hpp"
#include "utils/url.hpp"

namespace vl::commands::knowledge {
namespace {

namespace fs = std::filesystem;

// The declared size is tested before unpacking, so an oversized entry costs no work, and the real
// size again afterwards, because the declared one is only the archive's claim. An entry of zero
// bytes comes back as an empty string rather than none, which lets read_epub_entry tell empty from
// unreadable.
std::optional<std::string> read_entry_capped(utils::ZipArchive& archive, const utils::ZipEntry& entry,
                                             std::uint64_t max_bytes) {
  if (entry.is_encrypted() || entry.uncompressed_size > max_bytes) return std::nullopt;
  auto bytes = archive.read(entry);
  if (!bytes || bytes->size() > max_bytes) return std::nullopt;
  return std::move(*bytes);
}

// Lines end at "\n"; a "\r" before it is dropped; a last line without "\n" counts.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": after the
  // final "\n", start equals the size, so no empty line is added at the end.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// `attr='value'` or `attr="value"` on the line.
bool has_quoted(std::string_view line, std::string_view attr, std::string_view value) {
  const std::string single = std::string(attr) + "='" + std::string(value) + "'";
  const std::string dbl = std::string(attr) + "=\"" + std::string(value) + "\"";
  return contains(line, single) || contains(line, dbl);
}

// Offsets into the searched text: the content is the half-open range from text_start to text_end,
// and after_close is where a search for the next element can start.
struct ElementSpan {
  std::size_t text_start;
  std::size_t text_end;
  std::size_t after_close;
};

// The opening tag is matched without its ">", so attributes may follow the name. For
// "<dc:title>Dune</dc:title>" searched from 0, the ">" is at 9, giving text_start 10, text_end 14
// and after_close 25. None when the opening tag, its ">" or a closing tag is not found.
std::optional<ElementSpan> find_element(std::string_view text, std::string_view name, std::size_t from) {
  // Built by appending: "<" + std::string draws a false -Wrestrict from GCC 12 at -O3.
  const std::string open_plain = std::string("<").append(name);
  const std::string open_dc = std::string("<dc:").append(name);
  // The "dc:" form wins wherever it stands after `from`, even behind a plain one.
  std::size_t open = text.find(open_dc, from);
  if (open == std::string_view::npos) open = text.find(open_plain, from);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t gt = text.find('>', open);
  if (gt == std::string_view::npos) return std::nullopt;
  const std::string close_dc = std::string("</dc:").append(name).append(">");
  const std::string close_plain = std::string("</").append(name).append(">");
  std::size_t close = text.find(close_dc, gt + 1);
  // The two closing tags differ in length, so the length must follow the one found, or after_close
  // would be off by three.
  std::size_t close_length = close_dc.size();
  if (close == std::string_view::npos) {
    close = text.find(close_plain, gt + 1);
    close_length = close_plain.size();
  }
  if (close == std::string_view::npos) return std::nullopt;
  return ElementSpan{gt + 1, close, close + close_length};
}

// A signed decimal: one optional sign, then digits only; no blanks, no overflow.
std::optional<std::int64_t> parse_strict_int64(std::string_view s) {
  // from_chars accepts a leading "-" but not a "+", so the plus is dropped first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || (s.front() == '-' && s.size() == 1)) return std::nullopt;
  for (std::size_t i = (s.front() == '-') ? 1 : 0; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The digits are already checked, so what can still fail here is the range:
  // "9223372036854775808" is one above the largest value and gives none.
  if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Every cover reference in the order the rules try them: the manifest's cover-image items, the
// guide's cover references, then the item the first "cover" meta names. A reference may name a
// page rather than a picture, so the caller takes the first that is an image.
std::vector<std::string> cover_hrefs(const std::vector<std::string_view>& lines) {
  std::vector<std::string> out;
  for (std::string_view line : lines) {
    if (!has_quoted(line, "properties", "cover-image")) continue;
    if (auto href = attribute_value(line, "href")) out.push_back(std::move(*href));
  }
  for (std::string_view line : lines) {
    if (!contains(line, "<reference") || !has_quoted(line, "type", "cover")) continue;
    if (auto href = attribute_value(line, "href")) out.push_back(std::move(*href));
  }
  for (std::string_view line : lines) {
    if (!has_quoted(line, "name", "cover") || !contains(line, "content=")) continue;
    // Only the first such meta line is tried.
    const auto id = attribute_value(line, "content");
    if (!id) break;
    // The meta names an item by id: content="img1" leads to the item line with id="img1", whose
    // href is taken. The first line with that id ends the search, with or without an href.
    for (std::string_view item : lines) {
      if (!contains(item, "<item") || !has_quoted(item, "id", *id)) continue;
      if (auto href = attribute_value(item, "href")) out.push_back(std::move(*href));
      break;
    }
    break;
  }
  return out;
}

// The picture kind of the bytes by their signature, or none when they are no picture we show.
std::optional<EpubCover> image_kind(std::string_view bytes) {
  // The bytes are left empty here; read_epub_package moves them in once the kind is known.
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return EpubCover{{}, "image/png", "png"};
  if (bytes.starts_with("\xFF\xD8\xFF")) return EpubCover{{}, "image/jpeg", "jpg"};
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return EpubCover{{}, "image/gif", "gif"};
  // A WebP file has "RIFF", four size bytes, then "WEBP" at offset 8. The length test comes first
  // because substr throws when its start lies beyond the end.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") {
    return EpubCover{{}, "image/webp", "webp"};
  }
  return std::nullopt;
}

// The parent of the package path joined with the href as paths join: an href with a leading "/"
// replaces the parent, and ".." stays as written.
std::string cover_entry_name(std::string_view package_path, std::string_view href) {
  const fs::path parent = fs::path(std::string(package_path)).parent_path();
  // A package document at the archive's root has no parent, so the href is already the entry name.
  // Otherwise "OEBPS/content.opf" with "images/c.jpg" gives "OEBPS/images/c.jpg".
  if (parent.empty()) return std::string(href);
  return (parent / fs::path(std::string(href))).generic_string();
}

}  // namespace

std::string normalize_zip_entry_path(std::string_view name) {
  // The fragment is cut before decoding, so an escaped "%23" remains part of the name:
  // "/Images/a%23b.jpg#top" becomes "Images/a#b.jpg".
  name = name.substr(0, name.find('#'));
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::string decoded = utils::percent_decode(name);
  // A name whose decoded bytes are not UTF-8 keeps its escapes.
  std::string out = text::is_valid_utf8(decoded) ? std::move(decoded) : std::string(name);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

// Tries the exact name, then scans the entries with both sides normalized and lowercased. An exact
// match that is empty or unreadable still goes on to the scan, where the first readable match
// decides. A returned string is never empty.
std::optional<std::string> read_epub_entry(utils::ZipArchive& archive, std::string_view name, std::uint64_t max_bytes) {
  const std::string normalized = normalize_zip_entry_path(name);
  if (const utils::ZipEntry* exact = archive.find(normalized)) {
    auto bytes = read_entry_capped(archive, *exact, max_bytes);
    if (bytes && !bytes->empty()) return bytes;
  }
  const std::string wanted = text::unicode_lower(normalized);
  for (const utils::ZipEntry& entry : archive.entries()) {
    if (text::unicode_lower(normalize_zip_entry_path(entry.name)) != wanted) continue;
    auto bytes = read_entry_capped(archive, entry, max_bytes);
    if (!bytes) continue;  // an entry that cannot be opened is passed over
    if (bytes->empty()) return std::nullopt;
    return bytes;
  }
  return std::nullopt;
}

// An element with nothing in it gives an empty string; none means that no complete element was
// found.
std::optional<std::string> opf_element_text(std::string_view text, std::string_view name) {
  const auto span = find_element(text, name, 0);
  if (!span) return std::nullopt;
  return std::string(text::trim(text.substr(span->text_start, span->text_end - span->text_start)));
}

// Double quotes are tried over the whole text before single ones, so a later double-quoted match
// beats an earlier single-quoted one. Without a closing quote the value runs to the end of the
// text.
std::optional<std::string> attribute_value(std::string_view text, std::string_view name) {
  for (const char quote : {'"', '\''}) {
    const std::string needle = std::string(name) + "=" + quote;
    const std::size_t at = text.find(needle);
    if (at == std::string_view::npos) continue;
    const std::size_t start = at + needle.size();
    const std::size_t end = text.find(quote, start);
    return std::string(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  }
  return std::nullopt;
}

// Only the last extension goes: "a.b.epub" gives "a.b". A path ending in a slash has no file name
// and gives "Book".
std::string book_title_from_file_name(const fs::path& path) {
  if (!path.has_filename()) return "Book";
  const std::string stem = path.stem().native();
  if (stem.empty() || !text::is_valid_utf8(stem)) return "Book";
  return stem;
}

EpubPackageInfo fallback_epub_book(const fs::path& path) {
  return EpubPackageInfo{book_title_from_file_name(path), "Unknown", std::nullopt, std::nullopt, std::nullopt};
}

// None means that the archive, its container or the package document could not be read or was not
// UTF-8, or that no package path was found. Missing metadata or a missing cover does not fail the
// read.
std::optional<EpubPackageInfo> read_epub_package(const fs::path& path) {
  utils::ZipLimits limits;
  // This limit holds for the whole archive, so it must admit the larger kind of entry; each read
  // below then applies its own cap.
  limits.max_entry_bytes = std::max(max_package_document_bytes, max_epub_cover_bytes);
  auto archive = utils::ZipArchive::open_file(path, limits);
  if (!archive) return std::nullopt;

  const auto container = read_epub_entry(*archive, "META-INF/container.xml", max_package_document_bytes);
  if (!container || !text::is_valid_utf8(*container)) return std::nullopt;
  const std::size_t full_path = container->find("full-path=");
  if (full_path == std::string::npos) return std::nullopt;
  const auto package_path = attribute_value(std::string_view(*container).substr(full_path), "full-path");
  if (!package_path) return std::nullopt;
  const auto package = read_epub_entry(*archive, *package_path, max_package_document_bytes);
  if (!package || !text::is_valid_utf8(*package)) return std::nullopt;
  // `opf` and the lines cut from it are views into `package`, which has to stay alive and
  // unchanged until the end.
  const std::string_view opf = *package;

  EpubPackageInfo info;
  info.title = opf_element_text(opf, "title").value_or(book_title_from_file_name(path));

  std::vector<std::string> creators;
  // Each pass resumes after the previous closing tag, which moves the search forward. Blank
  // creators are skipped; "A" and "B" become "A, B".
  for (std::size_t from = 0;;) {
    const auto span = find_element(opf, "creator", from);
    if (!span) break;
    const std::string_view creator = text::trim(opf.substr(span->text_start, span->text_end - span->text_start));
    if (!creator.empty()) creators.emplace_back(creator);
    from = span->after_close;
  }
  info.authors = creators.empty() ? std::string("Unknown") : text::join(creators, ", ");
  info.pubdate = opf_element_text(opf, "date");

  const std::vector<std::string_view> lines = split_lines(opf);
  // There is no break, so the last line with a valid number wins, and an unparsable one leaves the
  // earlier count in place.
  for (std::string_view line : lines) {
    if (!has_quoted(line, "name", "calibre:pages") || !contains(line, "content=")) continue;
    if (const auto content = attribute_value(line, "content")) {
      if (const auto n = parse_strict_int64(*content)) info.page_count = *n;
    }
  }

  // A reference that is missing, empty, over the cap or no picture passes the turn to the next;
  // when none is left, the book is returned without a cover.
  for (const std::string& href : cover_hrefs(lines)) {
    auto bytes = read_epub_entry(*archive, cover_entry_name(*package_path, href), max_epub_cover_bytes);
    if (!bytes) continue;
    auto cover = image_kind(*bytes);
    if (!cover) continue;  // a cover page or anything else that is no picture: the next one
    cover->bytes = std::move(*bytes);
    info.cover = std::move(*cover);
    break;
  }
  return info;
}

}  // namespace vl::commands::knowledge
