// Minimal EPUB books written in code: the container, the package document with its metadata,
// manifest and spine, and XHTML chapters.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "support/zip_fixture.hpp"

namespace vl::test::epub {

// Takes the joined results of rootfile(), so a container can list none, one or several packages.
inline std::string container_xml(std::string_view rootfiles) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">)"
      R"(<rootfiles>{}</rootfiles></container>)",
      rootfiles);
}

inline std::string rootfile(std::string_view path) {
  return fmt::format(R"(<rootfile full-path="{}" media-type="application/oebps-package+xml"/>)", path);
}

// All three arguments are raw XML. The dc prefix is bound on the metadata element, so entries can
// use it undeclared. The ids "uid" and "ncx" are only referred to here: an element carrying either
// has to come from the caller's metadata or manifest.
inline std::string package_xml(std::string_view metadata, std::string_view manifest, std::string_view spine) {
  return fmt::format(
      R"(<?xml version="1.0" encoding="UTF-8"?>)"
      R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="uid">)"
      R"(<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">{}</metadata>)"
      R"(<manifest>{}</manifest><spine toc="ncx">{}</spine></package>)",
      metadata, manifest, spine);
}

// In EPUB the href is relative to the package document: "c1.xhtml" in OEBPS/content.opf means
// OEBPS/c1.xhtml in the archive.
inline std::string item(std::string_view id, std::string_view href) {
  return fmt::format(R"(<item id="{}" href="{}" media-type="application/xhtml+xml"/>)", id, href);
}
// The idref must equal the id of a manifest item(), since the spine sets reading order through
// ids, not paths.
inline std::string itemref(std::string_view idref) { return fmt::format(R"(<itemref idref="{}"/>)", idref); }

// Without a title the head stays empty, with no title element at all, which differs from an empty
// one.
inline std::string xhtml(std::string_view body, std::string_view title = "") {
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?><!DOCTYPE html><html xmlns="http://www.w3.org/1999/xhtml">)"
      R"(<head>{}</head><body>{}</body></html>)",
      title.empty() ? std::string() : fmt::format("<title>{}</title>", title), body);
}

// A book at OEBPS/content.opf with the given chapters (href -> XHTML) and the entries given.
inline std::vector<ZipPart> book_parts(std::string package, const std::vector<std::pair<std::string, std::string>>& files,
                                       std::string package_path = "OEBPS/content.opf") {
  // EPUB wants mimetype as the first entry and uncompressed, hence its place and ZIP_CM_STORE. The
  // container is built from the same package_path as the entry, so the two agree.
  std::vector<ZipPart> parts{{"mimetype", "application/epub+zip", ZIP_CM_STORE},
                             {"META-INF/container.xml", container_xml(rootfile(package_path))},
                             {package_path, std::move(package)}};
  // Names are used as full archive paths and get no package folder prefix, so a chapter must be
  // passed as "OEBPS/c1.xhtml" to match the href "c1.xhtml".
  for (const auto& [name, content] : files) parts.push_back({name, content});
  return parts;
}

}  // namespace vl::test::epub
