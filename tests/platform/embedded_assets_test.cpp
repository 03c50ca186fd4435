// Request paths to embedded files, and their MIME types.
#include "platform/embedded_assets.hpp"

#include <gtest/gtest.h>

namespace {

using vl::platform::EmbeddedAsset;

// Checks how a request path is matched to an embedded file and how a MIME type is chosen. The
// tests build small tables of paths and byte views, ask for a path and compare which entry comes
// back. The views are made from string literals, which live as long as the program, so no entry
// outlives its bytes.
std::span<const unsigned char> bytes_of(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

const EmbeddedAsset table[] = {
    {"/index.html", bytes_of("<!doctype html><html></html>")},
    {"/assets/index-CUkCYCdi.js", bytes_of("export {}")},
    {"/assets/my file.css", bytes_of("body{}")},
    {"/about.html", bytes_of("<p>about</p>")},
    {"/docs/index.html", bytes_of("<p>docs</p>")},
    {"/logo", bytes_of("\x89PNG\r\n\x1a\n....")},
};

TEST(EmbeddedAssets, FindsFilesByTheFourSteps) {
  struct Case {
    std::string_view request;
    std::string_view served;
  };
  // "/about" is found by adding .html and "/docs" by adding /index.html. What matches nothing,
  // such as "/projects/p1/files", gets the index page and not an error, so the page can handle its
  // own routes. Escapes are decoded first: my%20file.css finds "my file.css".
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-CUkCYCdi.js", "/assets/index-CUkCYCdi.js"},
      {"/assets/index-CUkCYCdi.js/", "/assets/index-CUkCYCdi.js"},
      {"/assets/my%20file.css", "/assets/my file.css"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/favicon.svg", "/index.html"},
      {"/projects/p1/files", "/index.html"},
      {"/../index.html", "/index.html"},
      {"/%zz", "/index.html"},
      {"//", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    auto found = vl::platform::find_embedded_asset(table, c.request);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->asset->path, c.served);
  }
}

// The last step needs "/index.html" in the table. Without it an unknown path gives no value, while
// exact matches still work.
TEST(EmbeddedAssets, NothingWithoutAnIndexPage) {
  const EmbeddedAsset only_script[] = {{"/a.js", bytes_of("1")}};
  EXPECT_FALSE(vl::platform::find_embedded_asset(only_script, "/b").has_value());
  EXPECT_TRUE(vl::platform::find_embedded_asset(only_script, "/a.js").has_value());
}

TEST(EmbeddedAssets, MimeTypeFromExtensionThenContent) {
  struct Case {
    std::string_view path;
    std::string_view content;
    std::string_view mime;
  };
  // The extension is compared without regard to case. The content decides for "/logo", "/page" and
  // "/icon", which have no extension, and leading blanks before the doctype are skipped.
  const Case cases[] = {
      {"/index.html", "", "text/html"},
      {"/a/b.JS", "", "text/javascript"},
      {"/s.css", "", "text/css"},
      {"/i.svg", "", "image/svg+xml"},
      {"/f.woff2", "", "font/woff2"},
      {"/logo", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/page", "  \n<!DOCTYPE HTML><html>", "text/html"},
      {"/icon", "<svg xmlns=''/>", "image/svg+xml"},
      {"/x.unknown", "plain", "application/octet-stream"},
      {"/dir.d/file", "", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vl::platform::mime_type_for(c.path, bytes_of(c.content)), c.mime);
  }
}

}  // namespace
