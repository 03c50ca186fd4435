// Shared by the local converter's files; nothing outside includes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/result.hpp"

namespace vl::core::local {

using Record = std::vector<std::string>;

// Comma-separated records: double-quote quoting with doubled quotes, any record length, no
// header handling, no trimming; empty lines give no record. It accepts every input, as a
// lenient reader does: a stray quote is a character, an unclosed quote runs to the end.
std::vector<Record> parse_csv(std::string_view text);

// The body of a CSV file: header, delimiter and rows, or empty.
std::string render_csv_table(const std::vector<Record>& records);

// A record shaped to `width` cells: padded with empty cells, or its cells from `width` on
// joined by "; " into the last one. Then every cell escaped and written as a table line.
std::string table_line(const Record& record, std::size_t width);

// The TSV text after escape detection, as the table of render_delimited_table.
std::string render_tsv_text(std::string_view text);

}  // namespace vl::core::local
