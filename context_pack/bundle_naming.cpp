// Bundle file names and versions.
#include "context_pack/bundle_naming.hpp"

#include <re2/re2.h>

#include <array>
#include <charconv>
#include <system_error>

#include "context_pack/text.hpp"

namespace vl::context_pack {

namespace {

// Counted in characters, not bytes, so a name in a multi-byte script may take more than 100 bytes.
constexpr std::size_t max_name_characters = 100;
constexpr std::string_view fallback_name = "ContextExport";
constexpr std::array<std::string_view, 22> device_names = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

bool is_replaced(char32_t c) {
  switch (c) {
    case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': return true;
    default: return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  }
}

void drop_trailing_dots_and_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

using unicode::prefix_bytes;

}  // namespace

// The order of steps matters: characters are replaced first, then the end is trimmed, then device
// names are checked, then the length is cut.
std::string sanitize_bundle_name(std::string_view project_name) {
  // Made valid UTF-8 before the walk below, which relies on decode_at giving a whole character and
  // its length at every step.
  const std::string collapsed = collapse_white_space(to_valid_utf8(project_name));
  std::string name;
  name.reserve(collapsed.size());
  std::size_t i = 0;
  while (i < collapsed.size()) {
    const Decoded d = decode_at(collapsed, i);
    if (is_replaced(d.value)) {
      name.push_back('-');
    } else {
      name.append(collapsed, i, d.length);
    }
    i += d.length;
  }
  // Trimmed before the device check, so "CON." becomes "CON" and is then caught as "_CON".
  drop_trailing_dots_and_spaces(name);
  if (!name.empty()) {
    // Only the copy is upper-cased, and the whole name must match: "con" becomes "_con", while
    // "console" stays as it is.
    const std::string upper = unicode::ascii_upper(name);
    for (std::string_view device : device_names) {
      if (upper == device) {
        name = "_" + name;  // not insert(0, "_"): GCC 12 at -O3 draws a false -Wrestrict from it
        break;
      }
    }
  }
  // The cut comes after the prefix, so the added "_" counts towards the limit. It can leave a dot
  // or space at the new end, hence the second trim.
  const std::size_t cut = prefix_bytes(name, max_name_characters);
  if (cut < name.size()) {
    name.resize(cut);
    drop_trailing_dots_and_spaces(name);
  }
  return name.empty() ? std::string(fallback_name) : name;
}

std::filesystem::path sanitized_export_name(const std::filesystem::path& folder, std::string_view project_name) {
  return folder / sanitize_bundle_name(project_name);
}

std::string bundle_base_name(std::string_view sanitized_name, std::string_view date, std::uint32_t version) {
  std::string out;
  // The fixed pieces take 9 and 2 bytes and a 32-bit version at most 10 digits, 21 in all, so 22
  // is enough.
  out.reserve(sanitized_name.size() + date.size() + 22);
  out += sanitized_name;
  out += "_context_";
  out += date;
  out += "-v";
  out += std::to_string(version);
  return out;
}

// `part` is written as given and ignored when there are fewer than two parts. Base
// "a_context_2024-01-02-v3" with part 2 of 3 gives "a_context_2024-01-02-v3_part2.md".
std::string bundle_file_name(std::string_view base_name, std::uint64_t part_count, std::uint64_t part) {
  std::string out(base_name);
  if (part_count >= 2) {
    out += "_part";
    out += std::to_string(part);
  }
  out += ".md";
  return out;
}

// Gaps are not filled: with v1 and v3_part1 present the result is 4, and with no match it is 1. A
// folder that can't be opened is an error, not version 1.
Result<std::uint32_t> next_bundle_version(const std::filesystem::path& export_folder, std::string_view sanitized_name,
                                          std::string_view date) {
  // The project name is matched as a literal prefix, never as a pattern: only the fixed tail
  // after it is a regular expression.
  static const re2::RE2 tail(R"((\p{Nd}+)(?:_part\p{Nd}+)?\.md)");
  const std::string prefix = std::string(sanitized_name) + "_context_" + std::string(date) + "-v";

  std::error_code ec;
  std::filesystem::directory_iterator it(export_folder, ec);
  if (ec) return fail("read export dir: {}", ec.message());
  std::uint32_t highest = 0;
  // A failed step leaves the iterator at its end, with the error in ec.
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // The entry's type is not looked at, so a folder with a matching name counts too.
    const std::string name = to_valid_utf8(it->path().filename().native());
    if (!name.starts_with(prefix)) continue;
    std::string digits;
    // The part group does not capture, so the digits are the one output, and all parts of a
    // version count as that version.
    if (!re2::RE2::FullMatch(std::string_view(name).substr(prefix.size()), tail, &digits)) continue;
    std::uint32_t version = 0;
    const auto [ptr, err] = std::from_chars(digits.data(), digits.data() + digits.size(), version);
    if (err != std::errc() || ptr != digits.data() + digits.size()) continue;  // too large, or other scripts' digits
    if (version > highest) highest = version;
  }
  // Checked before the result is used: a scan that stopped early may have missed the highest
  // version, and its number could already be taken.
  if (ec) return fail("read export dir entry: {}", ec.message());
  // Stays at the maximum instead of wrapping round to 0.
  return highest == UINT32_MAX ? highest : highest + 1;
}

// Checks the shape only, for any project name: the date's digits are not checked for range, so
// month 99 passes.
bool is_bundle_file_name(std::string_view file_name) {
  static const re2::RE2 pattern(R"(^.+_context_\p{Nd}{4}-\p{Nd}{2}-\p{Nd}{2}-v\p{Nd}+(_part\p{Nd}+)?\.md$)");
  return re2::RE2::FullMatch(file_name, pattern);
}

}  // namespace vl::context_pack
