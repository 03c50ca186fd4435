// Small PDF files written in code for the PDF converter's tests.
#include "varnelith_core/pdf_fixtures.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

namespace vl::test {
namespace {

std::string deflate(std::string_view data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
               static_cast<uLong>(data.size())) != Z_OK) {
    throw std::runtime_error("deflate failed");
  }
  out.resize(size);
  return out;
}

}  // namespace

std::string pdf_literal(std::string_view text) {
  std::string out = "(";
  for (const char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back(')');
  return out;
}

std::string text_lines(const std::vector<std::string>& lines, double x, double top, double size, double leading) {
  std::string out = fmt::format("BT /F1 {} Tf {} TL {} {} Td\n", size, leading, x, top);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += fmt::format("{}{} Tj\n", i == 0 ? "" : "T* ", pdf_literal(lines[i]));
  }
  out += "ET\n";
  return out;
}

std::string image_only_content() { return "q 200 0 0 200 100 400 cm /Im1 Do Q\n"; }

std::string build_pdf(const std::vector<FixturePage>& pages) {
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
      case StreamFilter::flate: data = deflate(data), filter = "/Filter /FlateDecode "; break;
      case StreamFilter::flate_by_reference: data = deflate(data), filter = "/Filter 5 0 R "; break;
      case StreamFilter::flate_array_by_reference: data = deflate(data), filter = "/Filter 6 0 R "; break;
      case StreamFilter::broken_flate: data = std::string(40, 'x'), filter = "/Filter /FlateDecode "; break;
      case StreamFilter::ascii_hex: filter = "/Filter /ASCIIHexDecode "; break;
    }
    objects.push_back(fmt::format("<< {}{} /Length {} >>\nstream\n{}\nendstream", filter,
                                  page.stream_dict_extra, data.size(), data));
  }

  std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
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

std::string encrypt_pdf(const std::string& pdf, const char* user_password, const char* owner_password) {
  QPDF qpdf;
  qpdf.setSuppressWarnings(true);
  qpdf.processMemoryFile("fixture", pdf.data(), pdf.size());
  QPDFWriter writer(qpdf);
  writer.setOutputMemory();
  writer.setStaticID(true);
  writer.setR6EncryptionParameters(user_password, owner_password, true, true, true, true, true, true,
                                   qpdf_r3p_full, true);
  writer.write();
  auto buffer = writer.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vl-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::file(std::string_view name, std::string_view bytes) const {
  const auto p = path_ / name;
  write_file(p, bytes);
  return p;
}

}  // namespace vl::test
