// DOCX and EPUB conversion throughput: one generated large DOCX (documents per second), the body
// rendering alone, and corpora of 500 generated DOCX and 100 EPUB files converted whole.
// With VL_BENCH_CORPUS set to a folder, the corpus is written there and kept, so that another
// converter can be timed on the same files.
//
// Measured on an 8-core Intel Xeon shared with other builds (load 6 to 9), RelWithDebInfo:
// the 16 MB main part converts in about 124 ms (8 documents/s, 130 MB/s of XML; parse and
// rendering alone 75 ms); 500 DOCX of 45 KB take 223 ms (2,250 documents/s), where a shell loop
// of `unzip -p <file> word/document.xml` over the same files, which only extracts the part,
// takes 874 ms; 100 ten-chapter EPUB take about 290 ms (345 books/s) against 188 ms for
// `unzip -p` of every entry.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/zip_builder.hpp"
#include "varnelith_core/docx/docx.hpp"
#include "varnelith_core/epub/epub.hpp"

namespace {

// Generates Word and EPUB packages from nested string builders, writes them to a folder and times
// their conversion from disk. For Word, runs go into paragraphs, paragraphs into sections, and
// sections are repeated until the main part is large enough, then zipped with a comments part. One
// benchmark leaves out files and packages and renders the main part straight from memory. The
// folder belongs to a local object in each benchmark that needs one, so it outlasts the timed loop
// and, if temporary, is removed afterwards. Packages are built and written before timing starts.
constexpr std::string_view wordml_root =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\r\n"
    R"(<w:document xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" xmlns:o="urn:schemas-microsoft-com:office:office" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:m="http://schemas.openxmlformats.org/officeDocument/2006/math" xmlns:v="urn:schemas-microsoft-com:vml" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:w10="urn:schemas-microsoft-com:office:word" )"
    R"(xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:w15="http://schemas.microsoft.com/office/word/2012/wordml" mc:Ignorable="w14 w15"><w:body>)";

// Both arguments go into the XML as they are, so text must hold no bare < or &. Extra lands among
// the run properties: "<w:b/>" makes the run bold. The xml:space attribute matters because many
// runs end in a space, and without it neighbouring words could be joined.
std::string word_run(std::string_view text, std::string_view extra = "") {
  return std::string(R"(<w:r w:rsidRPr="00C3A1F2"><w:rPr><w:rFonts w:ascii="Calibri" w:hAnsi="Calibri"/>)") +
         std::string(extra) + R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr><w:t xml:space="preserve">)" +
         std::string(text) + "</w:t></w:r>";
}

// An empty style leaves out the style element, which gives a plain body paragraph. Content is
// ready-made XML and follows the paragraph properties.
std::string word_paragraph(std::string_view style, std::string_view content) {
  std::string p = R"(<w:p w:rsidR="00A12B34" w:rsidRDefault="00B56C78" w14:paraId="1A2B3C4D" w14:textId="77777777"><w:pPr>)";
  if (!style.empty()) p += R"(<w:pStyle w:val=")" + std::string(style) + R"("/>)";
  p += R"(<w:spacing w:after="120"/><w:jc w:val="both"/></w:pPr>)";
  return p + std::string(content) + "</w:p>";
}

// One section: a heading, paragraphs with formatting and review marks, a list and a table.
std::string word_section(int k) {
  std::string s = word_paragraph("Heading1", word_run("Section " + std::to_string(k)));
  for (int p = 0; p < 8; ++p) {
    // One sentence is spread over several runs, as in edited documents, with a bold run, an
    // insertion and a deletion between them. A converter therefore has to join runs and decide
    // about "mostly " and "not ". The fourth paragraph (p = 3) also ends the range of comment 0,
    // the id that docx_package defines.
    s += word_paragraph("", word_run("Paragraph " + std::to_string(p) + " of the report says that ") +
                                word_run("results", "<w:b/>") + word_run(" were “better” than expected, ") +
                                R"(<w:ins w:id="1" w:author="Ann Smith" w:date="2024-01-01T00:00:00Z">)" +
                                word_run("mostly ") + "</w:ins>" +
                                R"(<w:del w:id="2" w:author="Bo Li" w:date="2024-01-01T00:00:00Z"><w:r><w:delText>not </w:delText></w:r></w:del>)" +
                                word_run("in every region we measured this quarter.") +
                                (p == 3 ? R"(<w:commentRangeEnd w:id="0"/>)" : ""));
  }
  for (int i = 0; i < 4; ++i) {
    s += word_paragraph("ListParagraph", R"(<w:numPr><w:ilvl w:val="0"/><w:numId w:val="3"/></w:numPr>)" +
                                             word_run("List item " + std::to_string(i)));
  }
  s += R"(<w:tbl><w:tblPr><w:tblStyle w:val="TableGrid"/><w:tblW w:w="0" w:type="auto"/></w:tblPr>)";
  // Five rows of four cells make 20 cells, from "cell 0.0" to "cell 4.3", each with a full
  // paragraph, so that markup far outweighs text.
  for (int r = 0; r < 5; ++r) {
    s += "<w:tr>";
    for (int c = 0; c < 4; ++c) {
      s += R"(<w:tc><w:tcPr><w:tcW w:w="2254" w:type="dxa"/></w:tcPr>)" +
           word_paragraph("", word_run("cell " + std::to_string(r) + "." + std::to_string(c))) + "</w:tc>";
    }
    s += "</w:tr>";
  }
  return s + "</w:tbl>";
}

std::string word_document(std::size_t min_bytes) {
  std::string xml(wordml_root);
  // Adds whole sections until the size is reached, so min_bytes is a lower bound and the result
  // can exceed it by about a section.
  for (int k = 0; xml.size() < min_bytes; ++k) xml += word_section(k);
  // Closes the body and document elements that wordml_root opened; the section properties come
  // last in the body.
  return xml + R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
}

std::string docx_package(const std::string& document_xml) {
  // The id 0 has to match the comment mark written by word_section. Every section refers to this
  // one comment.
  const std::string comments =
      R"(<w:comments xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:comment w:id="0" w:author="Ann">)"
      R"(<w:p><w:r><w:t>Check this figure.</w:t></w:r></w:p></w:comment></w:comments>)";
  return vl::test::build_zip({{.name = "[Content_Types].xml", .content = "<Types/>"},
                              {.name = "word/document.xml", .content = document_xml},
                              {.name = "word/comments.xml", .content = comments}});
}

std::string epub_package(int book) {
  std::string manifest;
  std::string spine;
  // The EPUB container format wants the mimetype entry first and uncompressed, hence its place in
  // the list and method 0. The container file then names the package document, whose path must
  // match the entry added at the end.
  std::vector<vl::test::ZipBuildEntry> entries{
      {.name = "mimetype", .content = "application/epub+zip", .method = 0},
      {.name = "META-INF/container.xml",
       .content = R"(<container xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>)"
                  R"(<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)"}};
  for (int c = 0; c < 10; ++c) {
    // The same id ties three places together: the manifest item, the spine reference and the file
    // name. The href is relative to the folder of content.opf, so "Text/c0.xhtml" in the manifest
    // is the entry "OEBPS/Text/c0.xhtml".
    const std::string id = "c" + std::to_string(c);
    manifest += R"(<item id=")" + id + R"(" href="Text/)" + id + R"(.xhtml" media-type="application/xhtml+xml"/>)";
    spine += R"(<itemref idref=")" + id + R"("/>)";
    std::string chapter = R"(<?xml version="1.0" encoding="utf-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>C</title></head><body>)";
    chapter += "<h1>Chapter " + std::to_string(c) + "</h1>";
    for (int p = 0; p < 30; ++p) {
      chapter += "<p>Paragraph " + std::to_string(p) + " of book " + std::to_string(book) +
                 " tells of a <em>long</em> walk through the hills, with <a href='n.xhtml'>a note</a>.</p>";
    }
    chapter += "<ul><li>one</li><li>two</li></ul></body></html>";
    entries.push_back({.name = "OEBPS/Text/" + id + ".xhtml", .content = chapter});
  }
  // Added after the loop because it contains the finished manifest and spine.
  entries.push_back({.name = "OEBPS/content.opf",
                     .content = R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/">)"
                                R"(<dc:title>Book )" + std::to_string(book) +
                                R"(</dc:title><dc:creator>Ann</dc:creator><dc:language>en</dc:language></metadata><manifest>)" +
                                manifest + "</manifest><spine>" + spine + "</spine></package>"});
  return vl::test::build_zip(entries);
}

// Owns the folder a benchmark writes its input files to, and adds up the bytes written. A
// temporary folder lives exactly as long as the object, so paths from write() are good only while
// it exists.
class Corpus {
 public:
  Corpus() {
    if (const char* keep = std::getenv("VL_BENCH_CORPUS")) {
      root_ = keep;
      keep_ = true;
      std::filesystem::create_directories(root_);
    } else {
      std::string pattern = (std::filesystem::temp_directory_path() / "vl-docx-bench-XXXXXX").string();
      // mkdtemp replaces the six X characters in place, so it needs a writable buffer, and pattern
      // holds the real folder name afterwards. If no folder can be made there is nothing to
      // measure, and the program stops.
      if (!mkdtemp(pattern.data())) std::abort();
      root_ = pattern;
    }
  }
  ~Corpus() {
    // A folder chosen through the environment variable is left alone, along with whatever else it
    // holds.
    if (!keep_) std::filesystem::remove_all(root_);
  }
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = root_ / name;
    // Names may contain subfolders, such as "docx/doc0.docx", which have to exist before the file
    // is opened.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary that ends with this statement, so the file is flushed and closed
    // before the path reaches a converter.
    std::ofstream(path, std::ios::binary) << bytes;
    // Counts each write, so the total equals the folder's contents as long as every name is
    // written once.
    bytes_ += bytes.size();
    return path;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  std::filesystem::path root_;
  bool keep_ = false;
  std::uint64_t bytes_ = 0;
};

vl::core::ConversionOptions bench_options() {
  vl::core::ConversionOptions options;
  options.file_id = "f";
  options.author_id = "a";
  return options;
}

// One DOCX whose main part is about 16 MB.
void BM_LargeDocx(benchmark::State& state) {
  Corpus corpus;
  // 16 x 1,048,576 = 16,777,216 bytes at least, before zipping.
  const std::string xml = word_document(16u << 20);
  const auto path = corpus.write("large/report.docx", docx_package(xml));
  const auto options = bench_options();
  for (auto _ : state) {
    auto doc = vl::core::convert_docx_to_markdown(path, options);
    // A failed conversion is reported as an error, since its time would say nothing about
    // converting.
    if (!std::holds_alternative<vl::core::ConversionSuccess>(doc.status)) state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
  // Counts the unzipped XML, not the package, so the rate can be compared with the one from
  // BM_RenderBodyOnly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_LargeDocx)->Unit(benchmark::kMillisecond);

// The main part's parse and rendering alone, without the ZIP reader and the front matter.
void BM_RenderBodyOnly(benchmark::State& state) {
  const std::string xml = word_document(16u << 20);
  for (auto _ : state) {
    // The same XML as in BM_LargeDocx, so the gap between the two times is the cost of all that
    // surrounds the rendering.
    auto body = vl::core::render_docx_body(xml, {});
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_RenderBodyOnly)->Unit(benchmark::kMillisecond);

// 500 DOCX of about 45 KB of main part, converted whole.
void BM_Convert500Docx(benchmark::State& state) {
  Corpus corpus;
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 500; ++i) {
    // All 500 files have the same main part and differ only in name. The three benchmarks that
    // write files use different subfolders, so a kept corpus holds them side by side.
    files.push_back(corpus.write("docx/doc" + std::to_string(i) + ".docx", docx_package(word_document(45'000))));
  }
  const auto options = bench_options();
  for (auto _ : state) {
    // One iteration converts the whole set, so the time shown is for 500 files, not for one.
    for (const auto& path : files) {
      auto doc = vl::core::convert_docx_to_markdown(path, options);
      benchmark::DoNotOptimize(doc);
    }
  }
  // With 3 iterations this gives 3 x 500 = 1,500 items, from which the library works out documents
  // per second.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  // These are the sizes of the zipped packages as written, so the rate is not comparable with the
  // one for the large document.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes()));
}
BENCHMARK(BM_Convert500Docx)->Unit(benchmark::kMillisecond);

// 100 EPUB books of ten chapters of about 4 KB each, converted whole.
void BM_Convert100Epub(benchmark::State& state) {
  Corpus corpus;
  std::vector<std::filesystem::path> files;
  // The index goes into the title and into every paragraph, so no two books are the same.
  for (int i = 0; i < 100; ++i) files.push_back(corpus.write("epub/book" + std::to_string(i) + ".epub", epub_package(i)));
  const auto options = bench_options();
  for (auto _ : state) {
    for (const auto& path : files) {
      auto doc = vl::core::convert_epub_to_markdown(path, options);
      benchmark::DoNotOptimize(doc);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  // As with the DOCX set, the bytes are those of the packages on disk, not of the chapters' text.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.bytes()));
}
BENCHMARK(BM_Convert100Epub)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
