// Minimal XLSX workbooks written in code: sheets of cells, shared strings and styles, with
// entries that can be left out or replaced to make damaged packages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "support/zip_builder.hpp"

namespace vl::test::xlsx {

// Assembles a workbook as XML text in memory and packs it as a zip. The cell helpers return
// fragments that are joined and wrapped by the row helper, and the result becomes a sheet's data.
// The builder then wraps each sheet, writes the relationships that tie the parts together and
// passes the entries to build_zip. Apart from sheet names, text goes in unescaped, so callers
// supply valid XML or deliberately broken markup.
struct SheetXml {
  std::string name;
  std::string sheet_data;  // the content of <sheetData>
  std::string before = {};  // elements before <sheetData> (<dimension> and the like)
};

struct XlsxParts {
  std::vector<SheetXml> sheets;
  std::vector<std::string> shared_strings;  // each the content of one <si>
  std::string styles;                       // the whole styles part, or none
  bool date1904 = false;
  // An entry named like a generated part takes its place; other names are simply added. These
  // entries are not checked against leave_out.
  std::vector<ZipBuildEntry> extra;        // more or replacement entries
  // Drops only the generated part: relationships that point to it stay, so leaving out
  // xl/worksheets/sheet1.xml gives a workbook whose first sheet has a dangling target.
  std::vector<std::string> leave_out;      // entry names to drop
};

inline std::string build_xlsx(const XlsxParts& parts) {
  constexpr std::string_view ns = R"(xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";
  constexpr std::string_view rns = R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")";
  std::vector<ZipBuildEntry> entries;
  // Every generated part passes through here, so dropping and replacing work the same way for each
  // of them.
  auto add = [&](std::string name, std::string content) {
    for (const auto& n : parts.leave_out) {
      if (n == name) return;
    }
    for (const auto& e : parts.extra) {
      if (e.name == name) return;
    }
    entries.push_back({.name = std::move(name), .content = std::move(content)});
  };
  add("[Content_Types].xml",
      R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)");
  add("_rels/.rels",
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>)"
      R"(</Relationships>)");
  std::string workbook = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><workbook {} {}>)", ns, rns);
  if (parts.date1904) workbook += R"(<workbookPr date1904="1"/>)";
  workbook += "<sheets>";
  std::string rels =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  // The sheet's position links three places: index 0 gives sheetId 1, relationship rId1 and the
  // file sheet1.xml. The numbers must stay in step, or a sheet name would lead to another sheet's
  // cells.
  for (std::size_t i = 0; i < parts.sheets.size(); ++i) {
    std::string escaped;
    // The name lands in a double-quoted attribute, so these three characters would break the XML;
    // "R&D" is written as "R&amp;D".
    for (const char c : parts.sheets[i].name) {
      if (c == '&') escaped += "&amp;";
      else if (c == '"') escaped += "&quot;";
      else if (c == '<') escaped += "&lt;";
      else escaped += c;
    }
    workbook += fmt::format(R"(<sheet name="{}" sheetId="{}" r:id="rId{}"/>)", escaped, i + 1, i + 1);
    rels += fmt::format(
        R"(<Relationship Id="rId{}" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet{}.xml"/>)",
        i + 1, i + 1);
    add(fmt::format("xl/worksheets/sheet{}.xml", i + 1),
        fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><worksheet {} {}>{}<sheetData>{}</sheetData></worksheet>)",
                    ns, rns, parts.sheets[i].before, parts.sheets[i].sheet_data));
  }
  workbook += "</sheets></workbook>";
  // The letter suffixes cannot collide with the numbered sheet ids. This target is relative to the
  // xl folder, while the styles target below is absolute from the package root.
  rels += R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings" Target="sharedStrings.xml"/>)";
  rels += R"(<Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="/xl/styles.xml"/>)";
  rels += "</Relationships>";
  add("xl/workbook.xml", workbook);
  add("xl/_rels/workbook.xml.rels", rels);
  std::string strings = fmt::format(R"(<?xml version="1.0" encoding="UTF-8"?><sst {} count="{}">)", ns, parts.shared_strings.size());
  for (const auto& s : parts.shared_strings) strings += "<si>" + s + "</si>";
  strings += "</sst>";
  add("xl/sharedStrings.xml", strings);
  if (!parts.styles.empty()) add("xl/styles.xml", parts.styles);
  // Added last and directly, since add would reject them for matching their own names.
  for (const auto& e : parts.extra) entries.push_back(e);
  return build_zip(entries);
}

// A number cell, a shared-string cell and an inline-string cell of sheetData.
inline std::string n(std::string_view ref, std::string_view v, std::string_view style = "") {
  return style.empty() ? fmt::format(R"(<c r="{}"><v>{}</v></c>)", ref, v)
                       : fmt::format(R"(<c r="{}" s="{}"><v>{}</v></c>)", ref, style, v);
}
// The index is the zero-based position in shared_strings, so 0 shows the first string.
inline std::string s(std::string_view ref, int index) { return fmt::format(R"(<c r="{}" t="s"><v>{}</v></c>)", ref, index); }
// Carries its text in the cell itself, so it needs no entry in shared_strings.
inline std::string is(std::string_view ref, std::string_view text) {
  return fmt::format(R"(<c r="{}" t="inlineStr"><is><t>{}</t></is></c>)", ref, text);
}
inline std::string row(int r, const std::string& cells) { return fmt::format(R"(<row r="{}">{}</row>)", r, cells); }

}  // namespace vl::test::xlsx
