// Fetched web sources made into Markdown by what they are, from a fake server on 127.0.0.1.
#include "varnelith_core/fetch/web_document.hpp"

#include <gtest/gtest.h>

#include "fakes/fake_http_server.hpp"
#include "support/docx_builder.hpp"
#include "support/pdf_builder.hpp"
#include "support/temp_files.hpp"
#include "support/zip_fixture.hpp"

namespace vl {
namespace {

using test::FakeHttpServer;

std::string docx_bytes(std::string_view paragraph) {
  const test::TempDir dir;
  test::write_zip(dir.path() / "a.docx", test::docx::docx_parts(test::docx::document(test::docx::para(
                                             test::docx::run(paragraph)))));
  return test::read_file(dir.path() / "a.docx");
}

Result<std::string> markdown_of(const FakeHttpServer& server, std::string_view path) {
  core::HttpWebPageFetcher fetcher;
  auto page = fetcher.fetch_web_page(server.base_url() + std::string(path));
  if (!page) return page.error();
  return core::web_page_markdown(*page, nullptr);
}

TEST(WebPageMarkdown, ConvertsEachKindWithItsOwnConverter) {
  FakeHttpServer server;
  const std::string pdf = test::build_pdf({{test::text_lines({"Reading order of columns"})}});
  server.on("GET", "/paper.pdf", FakeHttpServer::Reply{200, pdf, "application/pdf"});
  server.on("GET", "/mislabelled", FakeHttpServer::Reply{200, pdf, "text/html; charset=utf-8"});
  server.on("GET", "/report", FakeHttpServer::Reply{200, docx_bytes("Datum plane"), "application/octet-stream"});
  server.on("GET", "/notes.txt", FakeHttpServer::Reply{200, "  Caf\xE9 <b>notes</b>\n", "text/plain; charset=iso-8859-1"});
  server.on("GET", "/page", FakeHttpServer::Reply{200, "<html><body><p>Page <b>text</b></p></body></html>", "text/html"});
  struct Case {
    std::string_view path, text;
  };
  const Case cases[] = {
      {"/paper.pdf", "Reading order of columns"},
      {"/mislabelled", "Reading order of columns"},
      {"/report", "Datum plane"},
      {"/notes.txt", "Caf\u00e9 <b>notes</b>"},
      {"/page", "Page text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto markdown = markdown_of(server, c.path);
    ASSERT_TRUE(markdown.ok()) << markdown.error().text;
    EXPECT_NE(markdown->find(c.text), std::string::npos) << *markdown;
    EXPECT_EQ(markdown->find("%PDF"), std::string::npos) << *markdown;
    EXPECT_EQ(markdown->find("\uFFFD"), std::string::npos) << *markdown;
  }
}

TEST(WebPageMarkdown, WhatNoConverterReadsFailsWithAPlainReason) {
  FakeHttpServer server;
  server.on("GET", "/photo", FakeHttpServer::Reply{200, std::string("\x89PNG\r\n\x1a\n\0\0", 10), "image/png"});
  server.on("GET", "/odd", FakeHttpServer::Reply{200, std::string("\0\1", 2), "x/<script>"});
  server.on("GET", "/not-a-pdf", FakeHttpServer::Reply{200, "<html>moved</html>", "application/pdf"});
  server.on("GET", "/blank.txt", FakeHttpServer::Reply{200, "  \n ", "text/plain"});
  EXPECT_EQ(markdown_of(server, "/photo").error().text,
            "the address gives image/png, which is no web page, PDF, DOCX, EPUB or text");
  EXPECT_EQ(markdown_of(server, "/odd").error().text,
            "the address gives content of no known type, which is no web page, PDF, DOCX, EPUB or text");
  EXPECT_FALSE(markdown_of(server, "/not-a-pdf").ok());
  EXPECT_EQ(markdown_of(server, "/blank.txt").error().text, "no text was found in the text");
}

}  // namespace
}  // namespace vl
