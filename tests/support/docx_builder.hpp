// Minimal DOCX packages written in code: WordprocessingML paragraphs, runs and styles, and the
// package parts around a main document.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/zip_fixture.hpp"

namespace vl::test::docx {

// The helpers below write the w: prefix without declaring it, so their output has meaning only
// inside a part that binds w to this namespace, as document() does.
inline constexpr std::string_view wordml = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// The main document part around this body.
inline std::string document(std::string_view body) {
  // The body goes in as raw XML, and may use the wp, mc and m prefixes because the root declares
  // them.
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
      "\n"
      R"(<w:document xmlns:w="{}" xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
      R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" )"
      R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math">)"
      R"(<w:body>{}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)",
      wordml, body);
}

// Neither argument is escaped, so an ampersand in the text must already be an entity. The
// properties are the inner XML of w:rPr, such as a w:b element for bold. xml:space keeps spaces at
// the ends of the text, which matter between adjacent runs.
inline std::string run(std::string_view text, std::string_view properties = "") {
  std::string out = "<w:r>";
  if (!properties.empty()) out += fmt::format("<w:rPr>{}</w:rPr>", properties);
  return out + fmt::format(R"(<w:t xml:space="preserve">{}</w:t></w:r>)", text);
}

// The content must be ready XML, such as joined run() results. The properties come first because
// w:pPr has to precede the runs.
inline std::string para(std::string_view content, std::string_view properties = "") {
  std::string out = "<w:p>";
  if (!properties.empty()) out += fmt::format("<w:pPr>{}</w:pPr>", properties);
  return out + std::string(content) + "</w:p>";
}

// The style is given by its id, and the styles part that docx_parts() adds defines none.
inline std::string styled(std::string_view style, std::string_view content) {
  return para(content, fmt::format(R"(<w:pStyle w:val="{}"/>)", style));
}

inline std::string content_types() {
  return R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
         R"(<Default Extension="xml" ContentType="application/xml"/></Types>)";
}

// The parts of a package whose main document is `document_xml`.
inline std::vector<ZipPart> docx_parts(std::string document_xml, std::optional<std::string> comments_xml = std::nullopt) {
  // The relationships part is empty and the content types name only a default for xml, so a reader
  // finds the main document by its fixed part name.
  std::vector<ZipPart> parts{{"[Content_Types].xml", content_types()},
                                   {"_rels/.rels", R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"/>)"},
                                   {"word/styles.xml", fmt::format(R"(<w:styles xmlns:w="{}"/>)", wordml)},
                                   {"word/document.xml", std::move(document_xml)}};
  // Only a missing value leaves the part out; an empty string still adds an empty comments part.
  if (comments_xml) parts.push_back({"word/comments.xml", std::move(*comments_xml)});
  return parts;
}

}  // namespace vl::test::docx
