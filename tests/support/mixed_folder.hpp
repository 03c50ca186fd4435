// A folder with one document of each kind the pack build converts, and one file it does not;
// each document carries a word that must reach the pack.
#pragma once

#include <filesystem>

#include "support/docx_builder.hpp"
#include "support/epub_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_files.hpp"
#include "support/xlsx_builder.hpp"
#include "support/zip_fixture.hpp"

namespace vl::test {

// One of each kind the build converts, with a word in each that must reach files.md.
inline void write_mixed_folder(const std::filesystem::path& docs) {
  write_file(docs / "notes.txt", "Harbour notes: the tide turns at noon.\n");
  write_file(docs / "guide.md", "# Guide\n\nLighthouse keeping in three steps.\n");
  write_file(docs / "table.csv", "item,count\nrope,4\nanchor,1\n");
  write_file(docs / "page.html",
             "<html><head><title>Page</title></head><body><h1>Quay</h1><p>Boats moor here.</p></body></html>");
  write_file(docs / "data.xml", "<?xml version=\"1.0\"?><fleet><ship>Marlin</ship><ship>Petrel</ship></fleet>");
  write_file(
      docs / "book.xlsx",
      xlsx::build_xlsx({.sheets = {{"Cargo", xlsx::row(1, xlsx::is("A1", "Barrels") + xlsx::is("B1", "Crates"))}}}));
  write_zip(docs / "letter.docx",
            docx::docx_parts(docx::document(docx::styled("Heading1", docx::run("Letter")) +
                                            docx::para(docx::run("Dear keeper, the lamp is lit.")))));
  write_file(docs / "report.pdf",
             build_pdf({{.content = text_lines({"Quarterly harbour report", "Revenue from moorings grew"})}}));
  write_zip(docs / "novel.epub",
            epub::book_parts(
                epub::package_xml("<dc:title>Sea Novel</dc:title><dc:creator>Ann Reed</dc:creator>"
                                  "<dc:identifier id=\"uid\">urn:uuid:1</dc:identifier>",
                                  epub::item("c1", "c1.xhtml"), epub::itemref("c1")),
                {{"OEBPS/c1.xhtml", epub::xhtml("<h1>Chapter One</h1><p>The ship left at dawn.</p>", "Chapter One")}}));
  write_file(docs / "photo.png", "\x89PNG\r\n\x1a\n");  // not a kind the build converts
}

}  // namespace vl::test
