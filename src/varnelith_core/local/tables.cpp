// CSV and TSV files as Markdown pipe tables.
#include "varnelith_core/local/local.hpp"
#include "varnelith_core/local/local_internal.hpp"

#include "context_pack/text.hpp"
#include "json/unicode.hpp"
#include "utils/text.hpp"

namespace vl::core {

namespace {

// Expects a trimmed line, since leading blanks would hide the marker.
bool is_comment_line(std::string_view trimmed) {
  return trimmed.starts_with('#') || trimmed.starts_with("//");
}

// Counts matches that do not overlap, as each search resumes past the last match. `what` must not
// be empty: the position would then never advance.
std::size_t count_of(std::string_view s, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = s.find(what); pos != std::string_view::npos; pos = s.find(what, pos + what.size())) ++n;
  return n;
}

// Literal backslash-t sequences stand for the separators only when there are some and they
// outnumber the real tabs of the first data lines; otherwise a Windows path such as
// C:\new\temp would be torn apart.
constexpr std::size_t escape_probe_lines = 5;

// A line with two literal \t and no real tab gives 2 against 0, so the text is unescaped. A row
// with C:\temp between two real tabs gives 1 against 2 and stays as it is. Blank and comment lines
// do not use up the probe.
bool uses_escaped_separators(std::string_view text) {
  std::size_t escaped = 0;
  std::size_t tabs = 0;
  std::size_t probed = 0;
  for (const auto line : context_pack::split_lines(text)) {
    if (probed == escape_probe_lines) break;
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty() || is_comment_line(trimmed)) continue;
    ++probed;
    escaped += count_of(trimmed, "\\t");
    tabs += count_of(trimmed, "\t");
  }
  return escaped > 0 && escaped > tabs;
}

std::string unescape_separators(std::string_view text) {
  // The pair goes first so that it becomes a single line feed; replaced one by one, its halves
  // would leave a carriage return before it.
  std::string out = text::replace_all(text, "\\r\\n", "\n");
  out = text::replace_all(out, "\\n", "\n");
  out = text::replace_all(out, "\\r", "\r");
  return text::replace_all(out, "\\t", "\t");
}

// Appends four entries that the caller later joins with line feeds. The closing fence is fixed at
// three backticks, so `fence` has to open with three.
void append_block(std::vector<std::string>& out, std::string_view label, std::string_view fence,
                  const std::vector<std::string>& lines) {
  out.emplace_back(label);
  out.emplace_back(fence);
  out.push_back(text::join(lines, "\n"));
  out.emplace_back("```");
}

}  // namespace

std::string escape_table_cell(std::string_view cell) {
  // The pair is replaced before its single characters, so one line break gives one space, not two.
  // Call this once per cell: a second pass would put another backslash before each "|".
  std::string out = text::replace_all(cell, "\r\n", " ");
  out = text::replace_all(out, "\r", " ");
  out = text::replace_all(out, "\n", " ");
  out = text::replace_all(out, "|", "\\|");
  return std::string(text::trim(out));
}

// "Q3 Report (final).csv" becomes "q3-report-final-csv": " (" and ")." are runs and give one "-"
// each. Bytes outside ASCII count as anything else, so "Café" gives "caf".
std::string local_tag_slug(std::string_view name) {
  std::string slug;
  bool in_run = false;
  for (const char c : name) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    if (digit || upper || lower) {
      slug += unicode::ascii_lower(c);
      in_run = false;
    } else if (!in_run) {
      slug += '-';
      in_run = true;
    }
  }
  const std::size_t first = slug.find_first_not_of('-');
  // A name without ASCII letters or digits gives an empty slug, which callers must expect.
  if (first == std::string::npos) return {};
  return slug.substr(first, slug.find_last_not_of('-') - first + 1);
}

namespace local {

std::vector<Record> parse_csv(std::string_view text) {
  // States of a lenient RFC 4180 reader: a quote opens a quoted field only at its start, a
  // doubled quote inside is one quote, and characters after the closing quote join the field.
  enum class State { start_record, start_field, in_field, in_quoted, after_quote };
  std::vector<Record> records;
  Record record;
  std::string field;
  State state = State::start_record;
  const auto end_field = [&] {
    record.push_back(std::move(field));
    // A moved-from string has no guaranteed content, so it is cleared before the next field;
    // `record` is treated the same way below.
    field.clear();
  };
  const auto end_record = [&] {
    // The last field of a record has no comma after it and is closed here. Each record thus has at
    // least one field, and "a," gives two, the second empty.
    end_field();
    records.push_back(std::move(record));
    record.clear();
    state = State::start_record;
  };
  for (const char c : text) {
    const bool line_end = c == '\n' || c == '\r';
    switch (state) {
      case State::start_record:
        // This also absorbs the line feed of a CRLF pair, whose carriage return has already ended
        // the record.
        if (line_end) break;  // empty lines give no record
        [[fallthrough]];
      case State::start_field:
        if (c == '"') {
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else if (line_end) {
          end_record();
        } else {
          field += c;
          state = State::in_field;
        }
        break;
      case State::in_field:
        if (c == ',') {
          end_field();
          state = State::start_field;
        } else if (line_end) {
          end_record();
        } else {
          field += c;
        }
        break;
      case State::in_quoted:
        if (c == '"') {
          state = State::after_quote;
        } else {
          // Commas and line breaks between quotes are plain text, so one record may span several
          // lines.
          field += c;
        }
        break;
      // Whether the quote closed the field or began a doubled one is known only from the next
      // character: "a""b" gives a"b, while "a"b gives ab.
      case State::after_quote:
        if (c == '"') {
          field += '"';
          state = State::in_quoted;
        } else if (c == ',') {
          end_field();
          state = State::start_field;
        } else if (line_end) {
          end_record();
        } else {
          field += c;
          state = State::in_field;
        }
        break;
    }
  }
  // Closes a last record that has no line end, or one still inside an open quote. After a final
  // line end the state is start_record, so no empty record is added.
  if (state != State::start_record) end_record();
  return records;
}

std::string table_line(const Record& record, std::size_t width) {
  std::vector<std::string> cells;
  cells.reserve(width);
  // Stops one short of `width` to leave the last column for the merge below. At width 3, a, b, c,
  // d, e give the cells "a", "b" and "c; d; e", while a lone "a" is followed by two empty cells.
  // Writing i + 1 < width avoids the wrap that width - 1 would have at zero.
  for (std::size_t i = 0; i < record.size() && i + 1 < width; ++i) cells.push_back(escape_table_cell(record[i]));
  if (record.size() >= width && width > 0) {
    std::string rest;
    for (std::size_t i = width - 1; i < record.size(); ++i) {
      if (i != width - 1) rest += "; ";
      rest += record[i];
    }
    cells.push_back(escape_table_cell(rest));
  }
  while (cells.size() < width) cells.emplace_back();
  return "| " + text::join(cells, " | ") + " |";
}

std::string render_csv_table(const std::vector<Record>& records) {
  if (records.empty() || records.front().empty()) return {};
  // The first record fixes the width for the whole table; longer and shorter records are fitted to
  // it by table_line.
  const std::size_t width = records.front().size();
  std::vector<std::string> lines;
  lines.push_back(table_line(records.front(), width));
  lines.push_back(table_line(Record(width, "---"), width));
  for (std::size_t i = 1; i < records.size(); ++i) {
    if (!records[i].empty()) lines.push_back(table_line(records[i], width));
  }
  return std::string(text::trim(text::join(lines, "\n")));
}

std::string render_tsv_text(std::string_view raw) {
  const std::string text = uses_escaped_separators(raw) ? unescape_separators(raw) : std::string(raw);

  // The state only moves forward. Once a comment or a short row follows the header the table is
  // closed, and no later line can reopen it. Blank lines change nothing.
  enum class State { no_header_yet, in_table, table_broken };
  State state = State::no_header_yet;
  std::vector<std::string> leading;
  std::vector<std::string> trailing;
  std::vector<std::string> incomplete;
  std::vector<Record> rows;
  std::size_t columns = 0;
  for (const auto line : context_pack::split_lines(text)) {
    const std::string_view trimmed = text::trim(line);
    if (trimmed.empty()) continue;
    if (is_comment_line(trimmed)) {
      if (state == State::no_header_yet) {
        leading.emplace_back(trimmed);
      } else {
        trailing.emplace_back(trimmed);
        state = State::table_broken;
      }
      continue;
    }
    if (state == State::table_broken) {
      // Even a complete row lands here after the break: with three columns, a row of two fields
      // followed by one of three puts both under the incomplete rows, in file order.
      incomplete.emplace_back(trimmed);
      continue;
    }
    Record fields;
    for (std::size_t start = 0;;) {
      const std::size_t tab = line.find('\t', start);
      // Cuts `line`, not `trimmed`, because a tab at either end marks an empty cell and losing it
      // would shift the columns. With no tab left, npos as the length takes the rest of the line.
      fields.emplace_back(text::trim(line.substr(start, tab == std::string_view::npos ? tab : tab - start)));
      if (tab == std::string_view::npos) break;
      start = tab + 1;
    }
    if (state == State::no_header_yet) {
      columns = fields.size();
      rows.push_back(std::move(fields));
      state = State::in_table;
    } else if (fields.size() >= columns) {
      // Surplus fields are kept here and joined into the last cell when the row is written.
      rows.push_back(std::move(fields));
    } else {
      incomplete.emplace_back(trimmed);
      state = State::table_broken;
    }
  }
  // Without a header there is no table, and comment lines found on the way are not returned
  // either.
  if (rows.empty()) return {};

  std::vector<std::string> out;
  if (!leading.empty()) {
    append_block(out, "**Metadata**", "```metadata", leading);
    out.emplace_back();
  }
  out.push_back(table_line(rows.front(), columns));
  out.push_back(table_line(Record(columns, "---"), columns));
  for (std::size_t i = 1; i < rows.size(); ++i) out.push_back(table_line(rows[i], columns));
  if (!trailing.empty()) {
    // The empty entry becomes a blank line, which ends the pipe table; without it the label would
    // be read as another row.
    out.emplace_back();
    append_block(out, "**Metadata**", "```metadata", trailing);
  }
  if (!incomplete.empty()) {
    out.emplace_back();
    append_block(out, "**Incomplete rows**", "```", incomplete);
  }
  return std::string(text::trim(text::join(out, "\n")));
}

}  // namespace local

Result<std::string> render_delimited_table(const std::filesystem::path& path) {
  VL_TRY(const std::string text, read_text_file_lossy(path));
  // A file with no data line gives an empty string here, not an error.
  return local::render_tsv_text(text);
}

}  // namespace vl::core
