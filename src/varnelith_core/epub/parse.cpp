// The XML parts of an EPUB package: container.xml for the package document's path, and the
// package document for metadata, manifest and spine. Names are compared by their lower-cased
// local part, so prefixes and case do not matter; namespaces are not checked.
#include "varnelith_core/epub/epub.hpp"

#include <algorithm>

#include "utils/text.hpp"
#include "varnelith_core/epub/epub_internal.hpp"

namespace vl::core {

namespace epub {

using utils::XmlEventKind;
using utils::XmlReader;

// The same options serve container.xml, the package document and encryption.xml, so all three
// accept the same input.
utils::XmlReaderOptions package_reader_options() {
  utils::XmlReaderOptions options;
  options.allow_doctype = true;
  return options;
}

Result<XmlEventKind> next_package_event(XmlReader& reader) {
  // Taken before the call because reading an end tag lowers the depth: afterwards the root's own
  // end tag also shows depth 0 and could not be told from a stray one.
  const std::size_t open_before = reader.depth();
  VL_TRY(const XmlEventKind kind, reader.next());
  if (kind == XmlEventKind::end_element && open_before == 0) {
    return fail("end tag </{}> without a start tag at offset {}", reader.name(), reader.offset());
  }
  return kind;
}

namespace {

bool is_tag(XmlEventKind kind) { return kind == XmlEventKind::start_element || kind == XmlEventKind::empty_element; }

// An attribute value unescaped and trimmed; none when it does not unescape.
std::optional<std::string> attribute_text(const utils::XmlAttribute& attribute) {
  auto decoded = utils::decode_xml_text(attribute.raw_value);
  if (!decoded) return std::nullopt;
  return std::string(text::trim(*decoded));
}

}  // namespace

Result<std::string> read_rootfile_path(std::string_view container_xml) {
  XmlReader reader(container_xml, package_reader_options());
  while (true) {
    VL_TRY(const XmlEventKind kind, next_package_event(reader));
    if (kind == XmlEventKind::end_of_input) return fail("no rootfile with a full-path");
    if (!is_tag(kind) || xml_local_name_lowercase(reader.name()) != "rootfile") continue;
    // A rootfile whose full-path is missing, blank or does not unescape is passed over, and the
    // search goes on to the next rootfile until the input ends.
    for (const auto& attribute : reader.attributes()) {
      if (xml_local_name_lowercase(attribute.name) != "full-path") continue;
      auto value = attribute_text(attribute);
      if (value && !value->empty()) return std::move(*value);
    }
  }
}

}  // namespace epub

std::string xml_local_name_lowercase(std::string_view raw_name) {
  const std::string name = text::decode_utf8_lossy(raw_name);
  // The last colon counts, so "a:b:C" gives "c"; a name without a colon is kept whole.
  const std::size_t colon = name.rfind(':');
  return text::ascii_lower(colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1));
}

std::optional<std::pair<std::string, std::string>> read_manifest_item(std::span<const utils::XmlAttribute> attributes) {
  std::optional<std::string> id;
  std::optional<std::string> href;
  for (const auto& attribute : attributes) {
    // Decoded before the name is looked at, so a bad value in an attribute other than id or href
    // drops the item as well.
    auto value = epub::attribute_text(attribute);
    if (!value) return std::nullopt;  // a value that does not unescape spoils the item
    // A blank value is skipped rather than stored, so it cannot replace a good id or href read
    // before it.
    if (value->empty()) continue;
    const std::string name = xml_local_name_lowercase(attribute.name);
    // Prefixes are gone by now, so id and xml:id both land here and the later non-blank one wins:
    // id="a" xml:id="b" gives "b".
    if (name == "id") {
      id = std::move(*value);
    } else if (name == "href") {
      href = std::move(*value);
    }
  }
  if (!id || !href) return std::nullopt;
  return std::pair{std::move(*id), std::move(*href)};
}

std::optional<std::string> read_itemref_idref(std::span<const utils::XmlAttribute> attributes) {
  for (const auto& attribute : attributes) {
    // Unlike in a manifest item, other attributes are not decoded, so a bad value in one of them
    // does not cost the spine entry.
    if (xml_local_name_lowercase(attribute.name) != "idref") continue;
    auto value = epub::attribute_text(attribute);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

Result<EpubPackage> parse_epub_package(std::string_view package_xml, std::size_t max_spine_entries) {
  enum class Target : std::uint8_t { none, title, creator, language };
  EpubPackage package;
  // The metadata element whose text is being read. It carries over from the start tag to the text
  // events that follow.
  Target target = Target::none;
  utils::XmlReader reader(package_xml, epub::package_reader_options());
  while (true) {
    VL_TRY(const utils::XmlEventKind kind, epub::next_package_event(reader));
    switch (kind) {
      case utils::XmlEventKind::start_element:
      case utils::XmlEventKind::empty_element: {
        const std::string name = xml_local_name_lowercase(reader.name());
        if (name == "item") {
          if (auto item = read_manifest_item(reader.attributes())) {
            package.manifest.insert_or_assign(std::move(item->first), std::move(item->second));
          }
        } else if (name == "itemref") {
          // Past the limit the loop still runs, so metadata and manifest items after the spine are
          // kept and a later syntax error still fails the package. An itemref without a usable
          // idref takes no place in the spine and does not count towards the limit.
          if (package.spine.size() < max_spine_entries) {
            if (auto idref = read_itemref_idref(reader.attributes())) package.spine.push_back(std::move(*idref));
          }
        } else if (kind == utils::XmlEventKind::start_element) {
          // Only a real start tag sets the target. An empty <dc:title/> has no end tag to reset
          // it, so text further on would be taken for the title.
          if (name == "title") target = Target::title;
          if (name == "creator") target = Target::creator;
          if (name == "language") target = Target::language;
        }
        break;
      }
      case utils::XmlEventKind::end_element: {
        const std::string name = xml_local_name_lowercase(reader.name());
        if (name == "title" || name == "creator" || name == "language") target = Target::none;
        break;
      }
      case utils::XmlEventKind::text: {
        if (target == Target::none) break;
        // Each text event is handled by itself: <dc:creator>A<b>B</b></dc:creator> gives two
        // creators, "A" and "B", while a title split that way keeps only "A".
        const auto decoded = utils::decode_xml_text(reader.raw_text());
        // Text that does not unescape is skipped without failing the package, so a later title or
        // language can still fill the field.
        if (!decoded) break;
        std::string value(text::trim(*decoded));
        if (value.empty()) break;
        if (target == Target::title && !package.title) {
          package.title = std::move(value);
        } else if (target == Target::language && !package.language) {
          package.language = std::move(value);
        } else if (target == Target::creator &&
                   std::find(package.creators.begin(), package.creators.end(), value) == package.creators.end()) {
          package.creators.push_back(std::move(value));
        }
        break;
      }
      case utils::XmlEventKind::end_of_input:
        return package;
      default:
        break;
    }
  }
}

std::string opf_base_dir(std::string_view package_path) {
  const std::size_t slash = package_path.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return {};
  return std::string(package_path.substr(0, slash));
}

std::string resolve_epub_href(std::string_view package_path, std::string_view href) {
  href = href.substr(0, href.find('#'));
  std::vector<std::string_view> kept;
  // A named local because the views in `kept` point into it until `out` is built.
  const std::string base = opf_base_dir(package_path);
  // The package's folder is walked without dot handling, since its path is an archive name matched
  // exactly; only the href is relative. With package "OEBPS/content.opf", the href
  // "../Text/c1.xhtml#p2" loses "#p2", ".." removes "OEBPS", and the result is "Text/c1.xhtml".
  const auto walk = [&](std::string_view path, bool apply_dots) {
    while (true) {
      const std::size_t slash = path.find('/');
      const std::string_view segment = path.substr(0, slash);
      if (segment.empty() || (apply_dots && segment == ".")) {
        // nothing kept
      } else if (apply_dots && segment == "..") {
        // With nothing left to remove, ".." is ignored, so a result never climbs above the archive
        // root.
        if (!kept.empty()) kept.pop_back();
      } else {
        kept.push_back(segment);
      }
      if (slash == std::string_view::npos) break;
      path.remove_prefix(slash + 1);
    }
  };
  walk(base, false);
  walk(href, true);
  std::string out;
  for (const auto segment : kept) {
    if (!out.empty()) out += '/';
    out += segment;
  }
  return out;
}

}  // namespace vl::core
