// XML text to an element tree through the pull reader. No DTD is read: a document type
// declaration is skipped whole, and only the predefined entities and character references
// are resolved, so no reference can reach a file or expand without end.
#include "varnelith_core/xml/xml.hpp"

#include "utils/text.hpp"
#include "utils/xml_reader.hpp"

namespace vl::core {

namespace {

XmlElement element_from(const utils::XmlReader& reader) {
  XmlElement element;
  element.name = text::decode_utf8_lossy(reader.name());
  for (const auto& attribute : reader.attributes()) {
    // A value that is not UTF-8 or holds a reference we do not resolve is shown empty.
    std::optional<std::string> value;
    if (text::is_valid_utf8(attribute.raw_value)) value = utils::decode_xml_text(attribute.raw_value);
    element.attributes.emplace_back(text::decode_utf8_lossy(attribute.name), value.value_or(""));
  }
  return element;
}

class TreeBuilder {
 public:
  Result<XmlElement> run(std::string_view input) {
    utils::XmlReaderOptions options;
    options.allow_doctype = true;
    options.trim_text = true;
    utils::XmlReader reader(input, options);
    while (true) {
      auto event = reader.next();
      if (!event) return fail("XML parse error: {}", event.error().text);
      switch (*event) {
        case utils::XmlEventKind::start_element:
          if (skipped_ > 0 || open_.size() == max_xml_tree_depth) {
            ++skipped_;
          } else {
            open_.push_back(element_from(reader));
          }
          break;
        case utils::XmlEventKind::end_element:
          VL_TRY_VOID(close());
          break;
        case utils::XmlEventKind::empty_element:
          if (skipped_ == 0 && open_.size() < max_xml_tree_depth) {
            VL_TRY_VOID(place(element_from(reader)));
          }
          break;
        case utils::XmlEventKind::text:
          if (accepts_text()) {
            const std::string decoded = text::decode_utf8_lossy(reader.raw_text());
            // An unknown reference (&nbsp; in plain XML) leaves the text as written.
            add_text(utils::decode_xml_text(decoded).value_or(decoded));
          }
          break;
        case utils::XmlEventKind::cdata:
          if (accepts_text() && text::is_valid_utf8(reader.raw_text())) add_text(reader.raw_text());
          break;
        case utils::XmlEventKind::comment:
        case utils::XmlEventKind::processing_instruction:
        case utils::XmlEventKind::declaration:
        case utils::XmlEventKind::doctype:
          break;
        case utils::XmlEventKind::end_of_input:
          if (!open_.empty() || skipped_ > 0) return fail("unexpected EOF while parsing XML");
          if (!root_) return fail("no XML root element found");
          return std::move(*root_);
      }
    }
  }

 private:
  bool accepts_text() const { return !open_.empty() && skipped_ == 0; }

  void add_text(std::string_view raw) {
    std::string piece = normalize_xml_text(raw);
    if (!piece.empty()) open_.back().text.push_back(std::move(piece));
  }

  Result<void> close() {
    if (skipped_ > 0) {
      --skipped_;
      return {};
    }
    if (open_.empty()) return fail("unexpected closing tag without open element");
    XmlElement element = std::move(open_.back());
    open_.pop_back();
    return place(std::move(element));
  }

  // A finished element joins its parent, or becomes the root when it stands at the top.
  Result<void> place(XmlElement element) {
    if (!open_.empty()) {
      open_.back().children.push_back(std::move(element));
      return {};
    }
    if (root_) return fail("multiple root elements detected");
    root_ = std::move(element);
    return {};
  }

  std::vector<XmlElement> open_;
  std::size_t skipped_ = 0;  // open elements below the kept depth
  std::optional<XmlElement> root_;
};

}  // namespace

std::string normalize_xml_text(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  const auto end_word = [&](std::size_t end) {
    if (word_start == std::string_view::npos) return;
    if (!out.empty()) out += ' ';
    out.append(s.substr(word_start, end - word_start));
    word_start = std::string_view::npos;
  };
  while (pos < s.size()) {
    const text::Decoded d = text::decode_at(s, pos);
    if (d.valid && text::is_white_space(d.value)) {
      end_word(pos);
    } else if (word_start == std::string_view::npos) {
      word_start = pos;
    }
    pos += d.length;
  }
  end_word(s.size());
  return out;
}

Result<XmlElement> read_xml_tree(std::string_view input) {
  // Our reader reports faults as values; this guard keeps anything thrown below it (memory
  // exhaustion aside) from ending the caller's task.
  try {
    return TreeBuilder().run(input);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return fail("XML parser panicked");
  }
}

}  // namespace vl::core
