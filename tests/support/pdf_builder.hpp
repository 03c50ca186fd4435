// Small PDF files written in code: pages of text in Helvetica, optional stream filters and an
// image, enough for the converter to find (or miss) a text layer.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace vl::test {

enum class StreamFilter {
  none,
  flate,
  flate_by_reference,        // "/Filter 9 0 R" pointing at /FlateDecode
  flate_array_by_reference,  // "/Filter 9 0 R" pointing at [/FlateDecode]
  broken_flate,              // says /FlateDecode, holds bytes that do not inflate
  ascii_hex,                 // /ASCIIHexDecode over the content as given
};

struct FixturePage {
  std::string content;  // the content stream's operators
  double width = 612;
  double height = 792;
  StreamFilter filter = StreamFilter::none;
  bool draws_image = false;  // the page's resources carry an image XObject /Im1
  std::string stream_dict_extra;  // more entries for the content stream's dictionary
};

// Fixed objects every fixture has, for references from `stream_dict_extra`.
inline constexpr int empty_dict_object = 7;  // << >>
inline constexpr int missing_object = 99;

inline std::string pdf_deflate(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

// A literal string operand with ( ) \ escaped.
inline std::string pdf_literal(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(')');
  return out;
}

// Content that writes each line at the left margin, top down.
inline std::string text_lines(const std::vector<std::string>& lines, double x = 72, double top = 720,
                              double size = 11, double leading = 14) {
  std::string out = fmt::format("BT /F1 {} Tf {} TL {} {} Td\n", size, leading, x, top);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += fmt::format("{}{} Tj\n", i == 0 ? "" : "T* ", pdf_literal(lines[i]));
  }
  out += "ET\n";
  return out;
}

// Content that draws one image and no text.
inline std::string image_only_content() { return "q 200 0 0 200 100 400 cm /Im1 Do Q\n"; }

// A PDF of these pages, with Helvetica as /F1 on every page.
// A PDF file of these objects, numbered from 1 (object 1 the catalogue), with its cross-reference
// table and trailer.
inline std::string pdf_from_objects(const std::vector<std::string>& objects, std::string_view header) {
  std::string out(header);
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objects[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (const std::size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objects.size() + 1, xref);
  return out;
}

inline std::string build_pdf(const std::vector<FixturePage>& pages) {
  // Objects: 1 catalog, 2 page tree, 3 font, 4 image, 5 filter name, 6 filter array, 7 an empty
  // dictionary, then a page and its content for every page.
  std::vector<std::string> objects;
  std::string kids;
  for (std::size_t i = 0; i < pages.size(); ++i) kids += fmt::format("{} 0 R ", 8 + 2 * i);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back(fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, pages.size()));
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  objects.push_back(
      "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /Length 1 >>\nstream\n\x80\nendstream");
  objects.push_back("/FlateDecode");
  objects.push_back("[/FlateDecode]");
  objects.push_back("<< >>");
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const FixturePage& page = pages[i];
    const std::string resources = page.draws_image ? "/Font << /F1 3 0 R >> /XObject << /Im1 4 0 R >>"
                                                   : "/Font << /F1 3 0 R >>";
    objects.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} {}] /Resources << {} >> "
                                  "/Contents {} 0 R >>",
                                  page.width, page.height, resources, 9 + 2 * i));
    std::string data = page.content;
    std::string filter;
    switch (page.filter) {
      case StreamFilter::none: break;
      case StreamFilter::flate: data = pdf_deflate(data), filter = "/Filter /FlateDecode "; break;
      case StreamFilter::flate_by_reference: data = pdf_deflate(data), filter = "/Filter 5 0 R "; break;
      case StreamFilter::flate_array_by_reference: data = pdf_deflate(data), filter = "/Filter 6 0 R "; break;
      case StreamFilter::broken_flate: data = std::string(40, 'x'), filter = "/Filter /FlateDecode "; break;
      case StreamFilter::ascii_hex: filter = "/Filter /ASCIIHexDecode "; break;
    }
    objects.push_back(fmt::format("<< {}{} /Length {} >>\nstream\n{}\nendstream", filter,
                                  page.stream_dict_extra, data.size(), data));
  }

  return pdf_from_objects(objects, "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n");
}

}  // namespace vl::test
