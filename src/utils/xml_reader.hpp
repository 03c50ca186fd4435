// A streaming XML pull reader over text in memory, for the package parts of DOCX, EPUB and XLSX
// and for XML documents. It never reads a DTD and resolves only the five predefined entities and
// character references, so no input can make it fetch a file or expand entities.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::utils {

enum class XmlEventKind {
  start_element,           // <a ...>
  end_element,             // </a>
  empty_element,           // <a .../>, reported once, never as a start and an end
  text,                    // character data between tags, references unresolved in raw_text()
  cdata,                   // <![CDATA[...]]>, content in raw_text()
  comment,                 // <!--...-->
  processing_instruction,  // <?target ...?>, name() is the target
  declaration,             // <?xml ...?>
  doctype,                 // <!DOCTYPE ...>, only with allow_doctype; its content is never interpreted
  end_of_input,
};

// Bounds on a document from outside. Tests pass tiny values.
struct XmlReaderOptions {
  // Open elements at once: the reader keeps one name per level, and tree builders above it keep more.
  std::uint32_t max_depth = 4096;
  // Attributes of one tag, each checked against the others for duplicates.
  std::uint32_t max_attributes = 256;
  // Size of the whole input.
  std::uint64_t max_input_bytes = std::uint64_t{512} << 20;
  // A document type declaration is refused with an error unless this is set; when set it is
  // skipped as one doctype event and nothing it declares is used.
  bool allow_doctype = false;
  // Text events are trimmed of XML white space; text that is only white space gives no event.
  bool trim_text = false;
};

struct XmlAttribute {
  std::string_view name;       // qualified name as written ("w:val", "xml:lang", "href")
  std::string_view raw_value;  // between the quotes, references unresolved
};

// The part of a qualified name after its last ":" (the whole name when there is none), and the
// part before it (empty when there is none).
std::string_view xml_local_name(std::string_view qualified_name);
std::string_view xml_prefix(std::string_view qualified_name);

// Resolves the predefined entities (amp, lt, gt, quot, apos) and decimal and hexadecimal
// character references. None when a reference is unknown (&nbsp;), unterminated or names a
// character that XML does not allow; the caller chooses what to show then.
std::optional<std::string> decode_xml_text(std::string_view raw);

class XmlReader {
 public:
  // The input must outlive the reader: names, attributes and texts are views into it.
  explicit XmlReader(std::string_view input, XmlReaderOptions options = {});

  // The next event. Errors are descriptions of what is wrong and where ("end tag </b> does not
  // match start tag <a> at line 1, column 4"), meant to follow the caller's own "...: ". After an
  // error every call returns the same error.
  //
  // Structure beyond matching tags is left to the caller: an end tag with no element open,
  // several top-level elements, text outside them, and input that ends with elements still open
  // are all reported as events (depth() tells where they stand).
  Result<XmlEventKind> next();

  // Of the last event:
  // element name (start, end, empty) or processing-instruction target
  std::string_view name() const { return name_; }
  std::string_view local_name() const { return xml_local_name(name_); }
  std::string_view prefix() const { return xml_prefix(name_); }
  // attributes of a start or empty element, in the order of the tag
  std::span<const XmlAttribute> attributes() const { return attributes_; }
  // the attribute of exactly this qualified name, or nullptr
  const XmlAttribute* attribute(std::string_view qualified_name) const;
  // text as written, CDATA content, comment text, instruction data, or doctype content
  std::string_view raw_text() const { return raw_text_; }
  // open elements after the event: a start element counts itself, an end or empty element does not
  std::size_t depth() const { return open_.size(); }
  // byte offset of the event's first character in the input
  std::size_t offset() const { return event_offset_; }

  // The namespace bound to a prefix where the last event stands (an element's own xmlns
  // declarations included); the empty prefix asks for the default namespace. None when unbound.
  std::optional<std::string_view> namespace_uri(std::string_view prefix) const;

 private:
  struct Binding {
    std::string_view prefix;
    std::string uri;
  };
  struct Open {
    std::string_view name;
    std::size_t bindings_end;  // bindings_ size after this element's declarations
  };

  Result<XmlEventKind> read_event();
  Result<XmlEventKind> read_tag();
  Result<XmlEventKind> read_end_tag();
  Result<XmlEventKind> read_markup();
  Result<XmlEventKind> read_doctype();
  Result<XmlEventKind> read_instruction();
  Result<bool> read_attributes();
  void bind_namespaces();
  std::string_view read_name();
  bool skip_space();
  Error error_at(std::size_t offset, std::string_view what) const;

  std::string_view input_;
  XmlReaderOptions options_;
  std::size_t pos_ = 0;
  std::size_t event_offset_ = 0;
  std::optional<Error> error_;

  std::string_view name_;
  std::string_view raw_text_;
  std::vector<XmlAttribute> attributes_;
  std::vector<Open> open_;
  // xmlns declarations of the open elements, outermost first; those of an element that the last
  // event closed stay until the next call.
  std::vector<Binding> bindings_;
};

}  // namespace vl::utils
