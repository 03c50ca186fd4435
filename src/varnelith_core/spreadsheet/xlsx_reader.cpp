// XLSX workbooks (ECMA-376 SpreadsheetML) from their ZIP parts: relationships, workbook, shared
// strings, styles (to tell dates from numbers) and worksheets, each read with the pull reader.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>

#include "json/unicode.hpp"
#include "utils/text.hpp"
#include "utils/xml_reader.hpp"
#include "utils/zip.hpp"
#include "varnelith_core/spreadsheet/workbook.hpp"

namespace vl::core {

namespace {

using utils::XmlEventKind;
using utils::XmlReader;

// Excel's largest sheet: 1,048,576 rows of 16,384 columns (A to XFD).
constexpr std::uint32_t max_rows = 1'048'576;
constexpr std::uint32_t max_columns = 16'384;
// Serial of 1904-01-01 in the 1900 date system: 1904-based serials are moved onto 1900's.
constexpr double date1904_offset = 1462;

// Relationship types are long URIs whose front part differs between the transitional and strict
// forms of the standard, so open_xlsx compares just their endings, such as "/styles".
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The folder of a part name ("xl/workbook.xml" -> "xl/"; "workbook.xml" -> "").
std::string_view part_folder(std::string_view part) {
  const auto slash = part.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : part.substr(0, slash + 1);
}

// A relationship target resolved against the folder of its source part; a target that starts
// with "/" is taken from the package root. "." and ".." segments are applied.
std::string resolve_target(std::string_view source_part, std::string_view target) {
  // From "xl/workbook.xml", the target "worksheets/sheet1.xml" becomes "xl/worksheets/sheet1.xml",
  // "../docProps/app.xml" becomes "docProps/app.xml", and "/xl/styles.xml" becomes
  // "xl/styles.xml".
  std::string joined = target.starts_with('/') ? std::string(target.substr(1))
                                               : std::string(part_folder(source_part)) + std::string(target);
  // The segments are views into joined, which therefore must stay unchanged until out is built.
  std::vector<std::string_view> segments;
  std::string_view rest = joined;
  while (true) {
    const auto slash = rest.find('/');
    // Without a further slash, slash is npos and substr takes all that is left, so the last
    // segment is handled before the loop ends.
    const std::string_view segment = rest.substr(0, slash);
    if (segment == "..") {
      // A ".." with nothing left to remove is dropped, so a path cannot climb above the package
      // root.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  std::string out;
  for (const auto& s : segments) {
    if (!out.empty()) out += '/';
    out += s;
  }
  return out;
}

// The relationships part of a part ("xl/workbook.xml" -> "xl/_rels/workbook.xml.rels").
std::string relationships_part(std::string_view part) {
  // A part in the root has an empty folder: "workbook.xml" gives "_rels/workbook.xml.rels".
  const std::string_view folder = part_folder(part);
  return std::string(folder) + "_rels/" + std::string(part.substr(folder.size())) + ".rels";
}

// ECMA-376 ST_Xstring escapes: "_xHHHH_" stands for the UTF-16 code unit HHHH.
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // A whole escape is seven bytes: underscore, x, four digits, underscore. The length test comes
    // first so that the reads at i + 1 and i + 6 stay inside the string.
    if (s.size() - i >= 7 && s[i] == '_' && s[i + 1] == 'x' && s[i + 6] == '_') {
      unsigned value = 0;
      const auto [end, ec] = std::from_chars(s.data() + i + 2, s.data() + i + 6, value, 16);
      // All four characters must be hex digits, so "_x00G1_" is kept as written. Surrogate values
      // are kept as written too, because a single surrogate has no UTF-8 encoding.
      if (ec == std::errc{} && end == s.data() + i + 6 && !(value >= 0xD800 && value <= 0xDFFF)) {
        text::append_utf8(out, static_cast<char32_t>(value));
        // The scan goes on behind the closing underscore, and the decoded character is not looked
        // at again. "_x005F_x0041_" thus yields the literal text "_x0041_": the first escape gives
        // "_", and the remaining "x0041_" no longer starts with an underscore.
        i += 7;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Appends the character data of a text or CDATA event.
Result<void> append_character_data(std::string& out, const XmlReader& reader, XmlEventKind kind) {
  // CDATA holds no references, so its bytes are taken as they are; decoding them would turn a
  // literal "&amp;" into "&".
  if (kind == XmlEventKind::cdata) {
    out.append(reader.raw_text());
    return Ok{};
  }
  auto decoded = utils::decode_xml_text(reader.raw_text());
  if (!decoded) return fail("unresolvable reference in text at offset {}", reader.offset());
  out += *decoded;
  return Ok{};
}

// Matches the local name under any prefix or none, and the first match wins. An attribute whose
// references cannot be decoded gives nullopt just like an absent one, so callers cannot tell the
// two apart.
std::optional<std::string> attribute_value(const XmlReader& reader, std::string_view local_name) {
  for (const auto& a : reader.attributes()) {
    if (utils::xml_local_name(a.name) == local_name) {
      auto decoded = utils::decode_xml_text(a.raw_value);
      if (!decoded) return std::nullopt;
      return text::decode_utf8_lossy(*decoded);
    }
  }
  return std::nullopt;
}

// A prefixed attribute of this local name (r:id, not sheetId or id without a namespace).
std::optional<std::string> prefixed_attribute_value(const XmlReader& reader, std::string_view local_name) {
  // Only the presence of a prefix is tested, not the namespace it is bound to, so documents that
  // bind the relationships namespace to a prefix other than "r" work too.
  for (const auto& a : reader.attributes()) {
    if (!utils::xml_prefix(a.name).empty() && utils::xml_local_name(a.name) == local_name) {
      auto decoded = utils::decode_xml_text(a.raw_value);
      if (!decoded) return std::nullopt;
      return std::string(*decoded);
    }
  }
  return std::nullopt;
}

// The reader leaves document structure to its callers: a part must close what it opens.
Result<XmlEventKind> next_event(XmlReader& reader) {
  // The depth has to be taken before the read, since the end tag itself changes it.
  const std::size_t open_before = reader.depth();
  VL_TRY(const auto kind, reader.next());
  if (kind == XmlEventKind::end_element && open_before == 0) {
    return fail("end tag </{}> without a start tag at offset {}", reader.name(), reader.offset());
  }
  if (kind == XmlEventKind::end_of_input && reader.depth() != 0) return fail("the part ends inside an element");
  return kind;
}

// For elements read for their attributes alone, <x/> and <x> count the same. Code that waits for
// an end tag must tell them apart, because an empty element brings no end event.
bool is_start(XmlEventKind kind) { return kind == XmlEventKind::start_element || kind == XmlEventKind::empty_element; }

struct Relationship {
  std::string type;
  std::string target;  // resolved part name
};

// Keyed by Id; when an Id occurs twice, the later entry replaces the earlier one.
Result<std::map<std::string, Relationship>> parse_relationships(std::string_view xml, std::string_view source_part) {
  std::map<std::string, Relationship> out;
  XmlReader reader(xml);
  while (true) {
    VL_TRY(const auto kind, next_event(reader));
    if (kind == XmlEventKind::end_of_input) break;
    if (!is_start(kind) || reader.local_name() != "Relationship") continue;
    const auto id = attribute_value(reader, "Id");
    const auto target = attribute_value(reader, "Target");
    const auto mode = attribute_value(reader, "TargetMode");
    // An external target is an address outside the package, not a part name, so it must not reach
    // resolve_target. A missing Type is tolerated below: the entry can still be found by its Id
    // but matches none of the type endings.
    if (!id || !target || (mode && *mode == "External")) continue;
    out[*id] = {attribute_value(reader, "Type").value_or(""), resolve_target(source_part, *target)};
  }
  return out;
}

struct SheetEntry {
  std::string name;
  std::string part;  // empty when its relationship is missing: reading it fails
};

struct WorkbookPart {
  std::vector<SheetEntry> sheets;
  bool date1904 = false;
};

// The relationships must be parsed first, because each sheet's r:id is turned into a part name
// here. Sheets keep their document order.
Result<WorkbookPart> parse_workbook(std::string_view xml, const std::map<std::string, Relationship>& relationships) {
  WorkbookPart out;
  XmlReader reader(xml);
  while (true) {
    VL_TRY(const auto kind, next_event(reader));
    if (kind == XmlEventKind::end_of_input) break;
    if (!is_start(kind)) continue;
    if (reader.local_name() == "workbookPr") {
      const auto v = attribute_value(reader, "date1904");
      out.date1904 = v && (*v == "1" || *v == "true");
    } else if (reader.local_name() == "sheet") {
      const auto name = attribute_value(reader, "name");
      // Sheets are looked up by name later, so one without a name fails the whole workbook,
      // whereas a sheet with an unknown relationship fails only when it is read.
      if (!name) return fail("a sheet without a name at offset {}", reader.offset());
      SheetEntry entry{*name, {}};
      if (const auto id = prefixed_attribute_value(reader, "id")) {
        if (const auto it = relationships.find(*id); it != relationships.end()) entry.part = it->second.target;
      }
      out.sheets.push_back(std::move(entry));
    }
  }
  return out;
}

// Text of the string items: the runs of each <si>, phonetic runs (<rPh>) left out.
Result<std::vector<std::string>> parse_shared_strings(std::string_view xml) {
  // Cells refer to these strings by position, so every <si> has to add exactly one entry, even one
  // without text.
  std::vector<std::string> out;
  XmlReader reader(xml);
  std::string current;
  bool in_item = false;
  bool in_text = false;
  std::size_t phonetic_depth = 0;  // depth of an open <rPh>, 0 when none
  while (true) {
    VL_TRY(const auto kind, next_event(reader));
    if (kind == XmlEventKind::end_of_input) break;
    const std::string_view name = reader.local_name();
    if (kind == XmlEventKind::start_element) {
      if (name == "si") {
        in_item = true;
        current.clear();
      } else if (name == "rPh" && phonetic_depth == 0) {
        // The reader counts an element in depth() once it is open, so this is the depth including
        // the <rPh> itself. Only the outermost one is recorded.
        phonetic_depth = reader.depth();
      } else if (name == "t" && in_item && phonetic_depth == 0) {
        in_text = true;
      }
    } else if (kind == XmlEventKind::empty_element) {
      // An <si/> brings no end event, so its empty string is added here; without it every later
      // index would be off by one.
      if (name == "si") out.emplace_back();
    } else if (kind == XmlEventKind::end_element) {
      if (name == "t") {
        // An empty <t/> does not set the flag in the first place, since no end event would follow
        // to clear it.
        in_text = false;
      } else if (name == "rPh" && reader.depth() + 1 == phonetic_depth) {
        // At an end tag the element is already off the depth. An <rPh> opened at depth 3 ends with
        // depth() at 2, and 2 + 1 matches the recorded value.
        phonetic_depth = 0;
      } else if (name == "si" && in_item) {
        in_item = false;
        // By now current holds the text of all runs: <r><t>Net </t></r><r><t>total</t></r> gives
        // the one string "Net total".
        out.push_back(text::decode_utf8_lossy(unescape_ooxml(current)));
      }
    } else if ((kind == XmlEventKind::text || kind == XmlEventKind::cdata) && in_text) {
      // Text outside a <t>, such as the indentation between elements, is skipped because in_text
      // is false there.
      VL_TRY_VOID(append_character_data(current, reader, kind));
    }
  }
  return out;
}

// Built-in number formats that show dates or times (ECMA-376 §18.8.30 and the East Asian ones).
bool is_builtin_date_format(std::uint32_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58) ||
         (id >= 71 && id <= 81);
}

// A custom format code shows a date or time when a date or time letter stands outside quoted
// text, escapes and bracketed sections; [h], [mm] and [ss] (elapsed time) count as time.
bool is_date_format_code(std::string_view code) {
  // "yyyy-mm-dd" is a date at its first letter. "[Red]0.00" is not, because the bracket is skipped
  // along with its "d", and neither is a code whose only such letters stand in quotes.
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const auto close = code.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // The character after a backslash, underscore or asterisk is literal, a width or a fill.
      // This step and the loop's own pass over both, so "\d0" is no date.
      ++i;
    } else if (c == '[') {
      const auto close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // The test for emptiness is needed because all_of is true for an empty range, which would
      // make "[]" count as elapsed time.
      if (!inside.empty() && std::all_of(inside.begin(), inside.end(), [](char x) {
            return x == 'h' || x == 'H' || x == 'm' || x == 'M' || x == 's' || x == 'S';
          })) {
        return true;
      }
      i = close;
    } else if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// For each cell format (<cellXfs>/<xf>, by index): whether its number format is a date.
Result<std::vector<bool>> parse_styles(std::string_view xml) {
  // Formats and cell formats are gathered separately and joined after the loop, so the result does
  // not depend on which of them the part lists first.
  std::map<std::uint32_t, bool> custom_is_date;
  std::vector<std::uint32_t> xf_formats;
  XmlReader reader(xml);
  // <xf> elements also stand under <cellStyleXfs>. A cell's s attribute counts only those of
  // <cellXfs>, so counting the others would shift every index.
  bool in_cell_xfs = false;
  while (true) {
    VL_TRY(const auto kind, next_event(reader));
    if (kind == XmlEventKind::end_of_input) break;
    const std::string_view name = reader.local_name();
    if (kind == XmlEventKind::end_element && name == "cellXfs") in_cell_xfs = false;
    if (!is_start(kind)) continue;
    if (name == "cellXfs" && kind == XmlEventKind::start_element) {
      in_cell_xfs = true;
    } else if (name == "numFmt") {
      const auto id = attribute_value(reader, "numFmtId");
      const auto code = attribute_value(reader, "formatCode");
      std::uint32_t n = 0;
      if (id && code && std::from_chars(id->data(), id->data() + id->size(), n).ec == std::errc{}) {
        custom_is_date[n] = is_date_format_code(*code);
      }
    } else if (name == "xf" && in_cell_xfs) {
      const auto id = attribute_value(reader, "numFmtId");
      std::uint32_t n = 0;
      // A missing or unreadable id leaves n at 0, which is not a built-in date format. The entry
      // is added all the same, to keep the indices aligned with the cells' s values.
      if (id) (void)std::from_chars(id->data(), id->data() + id->size(), n);
      xf_formats.push_back(n);
    }
  }
  std::vector<bool> out;
  out.reserve(xf_formats.size());
  for (const auto id : xf_formats) {
    const auto it = custom_is_date.find(id);
    // A format code given in the part wins over the built-in meaning of the same id.
    out.push_back(it != custom_is_date.end() ? it->second : is_builtin_date_format(id));
  }
  return out;
}

// "AB12" -> column 27, row 11 (both from 0); the row may be missing ("AB").
struct CellRef {
  std::uint32_t column = 0;
  std::optional<std::uint32_t> row;
};
std::optional<CellRef> parse_cell_ref(std::string_view ref) {
  CellRef out;
  std::size_t i = 0;
  std::uint32_t column = 0;
  // Reading stops after four letters, which keeps column far from overflow. Four letters are
  // already too many: "AAAA" is 18,279, beyond the last column, so longer names are refused below
  // as well.
  for (; i < ref.size() && i < 4; ++i) {
    const char c = unicode::ascii_upper(ref[i]);
    if (c < 'A' || c > 'Z') break;
    // Letters are digits from 1 to 26, with no zero. For "AB", A gives 1 and B gives 1 * 26 + 2 =
    // 28, which becomes column 27 when counted from 0.
    column = column * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
  }
  // Here column still counts from 1, so XFD, 24 * 676 + 6 * 26 + 4 = 16,384, is just allowed and
  // XFE is refused.
  if (i == 0 || column > max_columns) return std::nullopt;
  out.column = column - 1;
  if (i < ref.size()) {
    std::uint32_t row = 0;
    const auto [end, ec] = std::from_chars(ref.data() + i, ref.data() + ref.size(), row);
    // Everything behind the letters must be the row number, so "A1:B2" and "A$1" are refused. Row
    // 0 has to be refused before the subtraction, which would wrap around.
    if (ec != std::errc{} || end != ref.data() + ref.size() || row == 0 || row > max_rows) return std::nullopt;
    out.row = row - 1;
  }
  return out;
}

// The match is exact, including case; finish_cell keeps a value unknown here as text.
std::optional<SpreadsheetErrorKind> error_kind(std::string_view v) {
  if (v == "#DIV/0!") return SpreadsheetErrorKind::div0;
  if (v == "#N/A") return SpreadsheetErrorKind::na;
  if (v == "#NAME?") return SpreadsheetErrorKind::name;
  if (v == "#NULL!") return SpreadsheetErrorKind::null;
  if (v == "#NUM!") return SpreadsheetErrorKind::num;
  if (v == "#REF!") return SpreadsheetErrorKind::ref;
  if (v == "#VALUE!") return SpreadsheetErrorKind::value;
  if (v == "#GETTING_DATA") return SpreadsheetErrorKind::getting_data;
  return std::nullopt;
}

// Borrows the tables by reference, so they must outlive the parse. read_sheet passes the
// workbook's own members.
struct StyleContext {
  const std::vector<std::string>& shared_strings;
  const std::vector<bool>& date_styles;
  bool date1904;
};

// One <c> element's pieces, gathered while its children are read.
struct PendingCell {
  std::string type;  // the t attribute ("s", "str", "inlineStr", "b", "e", "d", "n" or empty)
  std::uint32_t style = 0;
  std::uint32_t row = 0;
  std::uint32_t column = 0;
  // Kept apart from value because a <v/> is present yet empty: with type "str" it makes an empty
  // text cell, while a cell without <v> is left out.
  bool has_value = false;
  bool has_inline = false;
  std::string value;   // <v>
  std::string inline_text;  // <is>
};

// There are three outcomes: a value, an empty optional for a cell with nothing to keep, or an
// error, which ends the reading of the whole sheet.
Result<std::optional<SpreadsheetCell>> finish_cell(PendingCell& c, const StyleContext& styles) {
  const std::string& t = c.type;
  // An <is> without the matching type is still read as inline text, provided there is no <v> to
  // prefer.
  if (t == "inlineStr" || (c.has_inline && !c.has_value)) {
    if (!c.has_inline) return std::optional<SpreadsheetCell>{};
    return std::optional{SpreadsheetCell::of_text(text::decode_utf8_lossy(unescape_ooxml(c.inline_text)))};
  }
  if (!c.has_value) return std::optional<SpreadsheetCell>{};
  if (t == "s") {
    std::size_t index = 0;
    const auto [end, ec] = std::from_chars(c.value.data(), c.value.data() + c.value.size(), index);
    // The whole value must be an index into the table: with 7 strings, "6" is the last valid one.
    // Rows and columns in the messages count from 1, as users see them.
    if (ec != std::errc{} || end != c.value.data() + c.value.size() || index >= styles.shared_strings.size()) {
      return fail("shared string {} of cell row {} column {} does not exist", c.value, c.row + 1, c.column + 1);
    }
    // These strings were unescaped in parse_shared_strings; doing it again would decode text that
    // was escaped on purpose.
    return std::optional{SpreadsheetCell::of_text(styles.shared_strings[index])};
  }
  if (t == "str") return std::optional{SpreadsheetCell::of_text(text::decode_utf8_lossy(unescape_ooxml(c.value)))};
  if (t == "b") return std::optional{SpreadsheetCell::of_boolean(c.value == "1" || c.value == "true")};
  if (t == "e") {
    if (const auto kind = error_kind(c.value)) return std::optional{SpreadsheetCell::of_error(*kind)};
    return std::optional{SpreadsheetCell::of_text(text::decode_utf8_lossy(c.value))};
  }
  if (t == "d") return std::optional{SpreadsheetCell::of_iso_date_time(text::decode_utf8_lossy(c.value))};
  if (!t.empty() && t != "n") return fail("unknown cell type {} at row {} column {}", t, c.row + 1, c.column + 1);

  // from_chars accepts no leading white space, and the check below also demands that nothing
  // follows the number, hence the trim.
  const std::string_view v = text::trim(c.value);
  double number = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), number);
  if (v.empty() || ec != std::errc{} || end != v.data() + v.size()) {
    return fail("cell row {} column {} holds no number: {}", c.row + 1, c.column + 1, v);
  }
  // A style index beyond the table, as with every cell when there is no styles part, leaves a
  // plain number. In a 1904 workbook, serial 0 becomes 1462, which is 1904-01-01 in the 1900
  // system.
  if (c.style < styles.date_styles.size() && styles.date_styles[c.style]) {
    return std::optional{SpreadsheetCell::of_date_time(styles.date1904 ? number + date1904_offset : number)};
  }
  return std::optional{SpreadsheetCell::of_number(number)};
}

// A single pass with the open cell as state: <c> starts it and fixes its position, <v> and <is>
// fill it, and </c> turns it into a value. Cells come out in document order, which need not be row
// order when references jump.
Result<std::vector<PlacedCell>> parse_worksheet(std::string_view xml, const StyleContext& styles) {
  std::vector<PlacedCell> cells;
  XmlReader reader(xml);
  // Signed, so that -1 can stand for "before the first row" and an unnumbered first <row> moves it
  // to 0.
  std::int64_t row = -1;       // the current row, from 0
  std::int64_t next_column = 0;
  std::optional<PendingCell> cell;
  enum class Capture { none, value, inline_text } capture = Capture::none;
  std::size_t phonetic_depth = 0;
  bool in_sheet_data = false;

  while (true) {
    VL_TRY(const auto kind, next_event(reader));
    if (kind == XmlEventKind::end_of_input) break;
    const std::string_view name = reader.local_name();
    if (kind == XmlEventKind::start_element || kind == XmlEventKind::empty_element) {
      const bool empty = kind == XmlEventKind::empty_element;
      if (name == "sheetData") {
        in_sheet_data = !empty;
      } else if (!in_sheet_data) {
        // Columns, merged ranges, conditional formats and the like lie outside <sheetData>, and
        // names they share with cell content must not be taken for it.
        continue;
      } else if (name == "row") {
        const auto r = attribute_value(reader, "r");
        std::uint32_t n = 0;
        if (r) {
          const auto [end, ec] = std::from_chars(r->data(), r->data() + r->size(), n);
          if (ec != std::errc{} || end != r->data() + r->size() || n == 0 || n > max_rows) {
            return fail("bad row number {} at offset {}", *r, reader.offset());
          }
          row = n - 1;
        } else {
          // A row without a number follows the one before it: after row 5 it is row 6. Only this
          // path can pass the limit checked below, since explicit numbers are checked above.
          ++row;
        }
        if (row >= std::int64_t{max_rows}) return fail("more than {} rows", max_rows);
        next_column = 0;
      } else if (name == "c") {
        PendingCell c;
        if (const auto r = attribute_value(reader, "r")) {
          const auto ref = parse_cell_ref(*r);
          if (!ref) return fail("bad cell reference {} at offset {}", *r, reader.offset());
          c.column = ref->column;
          // A row in the reference overrides that of the enclosing <row>, and later cells without
          // a reference stay on it.
          if (ref->row) row = *ref->row;
        } else {
          if (next_column >= std::int64_t{max_columns}) return fail("more than {} columns", max_columns);
          c.column = static_cast<std::uint32_t>(next_column);
        }
        // Reached with -1 when a cell stands before any <row> and its reference names no row.
        if (row < 0) row = 0;
        c.row = static_cast<std::uint32_t>(row);
        // Cells without a reference go on from here: after "C5" (column 2), the next one is column
        // 3, which is D.
        next_column = std::int64_t{c.column} + 1;
        c.type = attribute_value(reader, "t").value_or("");
        if (const auto s = attribute_value(reader, "s")) (void)std::from_chars(s->data(), s->data() + s->size(), c.style);
        // A <c/> has no content and no end event, so it is not kept, but it has already moved
        // next_column.
        if (!empty) cell = std::move(c);
      } else if (cell && name == "v") {
        cell->has_value = true;
        if (!empty) capture = Capture::value;
      } else if (cell && name == "is") {
        // Set for <is/> as well, which then gives an empty text cell rather than none.
        cell->has_inline = true;
      } else if (cell && name == "rPh" && phonetic_depth == 0 && !empty) {
        phonetic_depth = reader.depth();
      } else if (cell && cell->has_inline && name == "t" && phonetic_depth == 0 && !empty) {
        capture = Capture::inline_text;
      }
    } else if (kind == XmlEventKind::end_element) {
      if (name == "sheetData") {
        in_sheet_data = false;
      } else if (name == "v" || name == "t") {
        capture = Capture::none;
      } else if (name == "rPh" && reader.depth() + 1 == phonetic_depth) {
        phonetic_depth = 0;
      } else if (name == "c" && cell) {
        VL_TRY(auto value, finish_cell(*cell, styles));
        if (value) {
          // Tested before the append, so the list cannot grow past the limit; cells without a
          // value do not count.
          if (cells.size() >= max_sheet_cells) return fail("more than {} cells", max_sheet_cells);
          cells.push_back({cell->row, cell->column, std::move(*value)});
        }
        // Clearing the cell makes stray <v> or <t> elements before the next <c> have no effect.
        cell.reset();
        capture = Capture::none;
      }
    } else if (kind == XmlEventKind::text || kind == XmlEventKind::cdata) {
      // Capture is set only while a cell is open and cleared along with it, so cell holds a value
      // in both branches.
      if (capture == Capture::value) VL_TRY_VOID(append_character_data(cell->value, reader, kind));
      if (capture == Capture::inline_text) VL_TRY_VOID(append_character_data(cell->inline_text, reader, kind));
    }
  }
  return cells;
}

// The sheet list, strings and date styles are parsed once, at opening, and shared by all sheets.
// Worksheets are read from the archive and parsed anew at each read_sheet, so opening a workbook
// does not pay for sheets nobody asks for.
class XlsxWorkbook final : public Workbook {
 public:
  XlsxWorkbook(utils::ZipArchive archive, WorkbookPart workbook, std::vector<std::string> shared_strings,
               std::vector<bool> date_styles)
      : archive_(std::move(archive)),
        workbook_(std::move(workbook)),
        shared_strings_(std::move(shared_strings)),
        date_styles_(std::move(date_styles)) {
    // Must read the member workbook_, since the parameter workbook has been moved from by now.
    for (const auto& s : workbook_.sheets) names_.push_back(s.name);
  }

  const std::vector<std::string>& sheet_names() const override { return names_; }

  Result<SheetRange> read_sheet(std::string_view name) override {
    // Names are compared exactly, and the first of two equal names wins.
    const auto it = std::find_if(workbook_.sheets.begin(), workbook_.sheets.end(),
                                 [&](const SheetEntry& s) { return s.name == name; });
    if (it == workbook_.sheets.end()) return fail("Failed to read sheet {}: no such sheet", name);
    if (it->part.empty()) return fail("Failed to read sheet {}: its part is not in the package", name);
    auto xml = archive_.read(it->part);
    if (!xml.ok()) return fail("Failed to read sheet {}: {}", name, xml.error().text);
    auto cells = parse_worksheet(*xml, {shared_strings_, date_styles_, workbook_.date1904});
    if (!cells.ok()) return fail("Failed to read sheet {}: {}", name, cells.error().text);
    auto range = make_sheet_range(std::move(*cells));
    if (!range.ok()) return fail("Failed to read sheet {}: {}", name, range.error().text);
    return range;
  }

 private:
  utils::ZipArchive archive_;
  WorkbookPart workbook_;
  std::vector<std::string> shared_strings_;
  std::vector<bool> date_styles_;
  std::vector<std::string> names_;
};

// The order follows the references: package relationships lead to the workbook part, its
// relationships to sheets, strings and styles. Only the workbook part is required here; each of
// the others is skipped when absent.
Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path) {
  VL_TRY(auto archive, utils::ZipArchive::open_file(path));

  // The package relationships name the workbook part; "xl/workbook.xml" is where writers put it.
  std::string workbook_part = "xl/workbook.xml";
  if (archive.find("_rels/.rels") != nullptr) {
    VL_TRY(const std::string rels_xml, archive.read("_rels/.rels"));
    // The empty source part makes relative targets resolve from the package root.
    VL_TRY(const auto rels, parse_relationships(rels_xml, ""));
    for (const auto& [id, rel] : rels) {
      if (ends_with(rel.type, "/officeDocument")) workbook_part = rel.target;
    }
  }
  VL_TRY(const std::string workbook_xml, archive.read(workbook_part));

  // Left empty when the workbook has no relationships part: the sheets are then still listed, but
  // each has an empty part name and fails when read.
  std::map<std::string, Relationship> rels;
  const std::string rels_part = relationships_part(workbook_part);
  if (archive.find(rels_part) != nullptr) {
    VL_TRY(const std::string rels_xml, archive.read(rels_part));
    VL_TRY(rels, parse_relationships(rels_xml, workbook_part));
  }
  auto workbook = parse_workbook(workbook_xml, rels);
  if (!workbook.ok()) return fail("Failed to read {}: {}", workbook_part, workbook.error().text);

  // The usual names beside the workbook serve until a relationship names another part.
  std::string strings_part = std::string(part_folder(workbook_part)) + "sharedStrings.xml";
  std::string styles_part = std::string(part_folder(workbook_part)) + "styles.xml";
  for (const auto& [id, rel] : rels) {
    if (ends_with(rel.type, "/sharedStrings")) strings_part = rel.target;
    if (ends_with(rel.type, "/styles")) styles_part = rel.target;
  }
  // Stays empty without a strings part, which suits a workbook of numbers; a cell that does refer
  // to a shared string then fails in finish_cell.
  std::vector<std::string> shared_strings;
  if (archive.find(strings_part) != nullptr) {
    VL_TRY(const std::string xml, archive.read(strings_part));
    auto parsed = parse_shared_strings(xml);
    if (!parsed.ok()) return fail("Failed to read {}: {}", strings_part, parsed.error().text);
    shared_strings = std::move(*parsed);
  }
  std::vector<bool> date_styles;
  if (archive.find(styles_part) != nullptr) {
    VL_TRY(const std::string xml, archive.read(styles_part));
    auto parsed = parse_styles(xml);
    if (!parsed.ok()) return fail("Failed to read {}: {}", styles_part, parsed.error().text);
    date_styles = std::move(*parsed);
  }
  // The archive is handed over last, after the reads above, because the workbook needs it for its
  // worksheets.
  return std::unique_ptr<Workbook>(std::make_unique<XlsxWorkbook>(std::move(archive), std::move(*workbook),
                                                                  std::move(shared_strings), std::move(date_styles)));
}

}  // namespace

// Adds the file's path to whatever step failed, so the message runs from the file through the part
// to the cause.
Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path) {
  auto workbook = open_xlsx(path);
  if (!workbook.ok()) return fail("Failed to open XLSX workbook {}: {}", path.string(), workbook.error().text);
  return workbook;
}

}  // namespace vl::core
