/*
 * Turns consent settings and a document's details into YAML front matter, and supplies the notice,
 * catalog block and legal header as plain text. The public builders differ only in how they get
 * the generation time and the display form of the uri; all of them end in one function that fills
 * the block, picking the policy by source kind and quoting free text on the way. Nothing is kept
 * between calls. The reading side in read_back.cpp finds these pieces by their exact opening and
 * closing bytes, so the literals here and the searches there must change together.
 */
#include "commands/pack_build/combining/front_matter.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "context_pack/scan_local_path.hpp"
#include "context_pack/text.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"

namespace vl::commands::build {

namespace {

// Removes one pair of matching quotes. The length check keeps a lone quote character from counting
// as both ends of a pair.
std::string_view trim_quotes(std::string_view s, char q) {
  if (s.size() >= 2 && s.front() == q && s.back() == q) return s.substr(1, s.size() - 2);
  return s;
}

// YAML's printable set: tab, line feed, carriage return, U+0020..U+007E, U+0085, U+00A0..U+D7FF,
// U+E000..U+FFFD and U+10000 and above. Line separators are escaped too, since older readers
// break lines there.
bool needs_escape(char32_t c) {
  // These must be tested first: U+2028, U+2029 and U+FEFF lie inside the ranges let through below.
  if (c == 0x85 || c == 0x2028 || c == 0x2029 || c == 0xFEFF) return true;
  if (c >= 0x20 && c <= 0x7E) return false;
  if (c >= 0xA0 && c <= 0xD7FF) return false;
  if (c >= 0xE000 && c <= 0xFFFD) return false;
  // What is left below U+10000 is control characters, surrogates, U+FFFE and U+FFFF. Nothing above
  // is escaped, so four hex digits are enough for the caller.
  return c < 0x10000;
}

}  // namespace

namespace {

// Printable ASCII but for the quote and the backslash: written between the quotes as it is.
bool plain_yaml_text(std::string_view input) {
  return std::all_of(input.begin(), input.end(), [](char c) {
    // A plain char may be signed; the cast makes bytes of multi-byte characters 0x80 and up, which
    // fail the range and take the decoding path.
    const auto b = static_cast<unsigned char>(c);
    return b >= 0x20 && b <= 0x7E && c != '"' && c != '\\';
  });
}

}  // namespace

std::string quote_yaml_string(std::string_view input) {
  // Most values (titles, paths, times, ids) are plain: no character needs decoding or escaping.
  if (plain_yaml_text(input)) {
    std::string out;
    out.reserve(input.size() + 2);
    out += '"';
    out += input;
    out += '"';
    return out;
  }
  // Invalid UTF-8 is replaced before the loop, and `raw` below views this copy, so it has to
  // outlive the loop.
  const std::string text = text::decode_utf8_lossy(input);
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const text::Decoded d = text::decode_at(text, pos);
    const std::string_view raw = std::string_view(text).substr(pos, d.length);
    pos += d.length;
    switch (d.value) {
      // Here `continue` goes on with the while loop, skipping the general escape after the switch.
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    if (!needs_escape(d.value)) {
      out += raw;
    } else if (d.value < 0x100) {
      out += fmt::format("\\x{:02X}", static_cast<unsigned>(d.value));
    } else {
      out += fmt::format("\\u{:04X}", static_cast<unsigned>(d.value));
    }
  }
  out += '"';
  return out;
}

// The match is exact and case-sensitive, so "Email" gets the defaults just as an unknown kind
// does.
model::ConsentPolicy consent_policy_for_kind(const model::ConsentSettings& consent, std::string_view kind) {
  if (kind == "file") return model::policy_for_kind(consent, model::ConsentSourceKind::file);
  if (kind == "email") return model::policy_for_kind(consent, model::ConsentSourceKind::email);
  if (kind == "book") return model::policy_for_kind(consent, model::ConsentSourceKind::book);
  if (kind == "web") return model::policy_for_kind(consent, model::ConsentSourceKind::web);
  return consent.defaults;
}

std::string build_individual_front_matter(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                          const std::vector<std::filesystem::path>& display_roots,
                                          const WallClock& now) {
  return build_individual_front_matter_at(consent, input, display_roots, utils::rfc3339_utc(now()));
}

std::string build_individual_front_matter(const model::ConsentSettings& consent, const FrontMatterInput& input,
                                          const context_pack::DisplayPaths& display_paths, const WallClock& now) {
  return build_individual_front_matter_at(consent, input, display_paths, utils::rfc3339_utc(now()));
}

// The template is appended untrimmed, and a second call would append it again. strip_notice_suffix
// later compares against the trimmed template at the trimmed end of the text, so outer white space
// does not hinder its removal.
void append_notice(const model::ConsentSettings& consent, std::string& document) {
  if (!consent.include_notice || context_pack::is_blank(consent.notice_template)) return;
  document += "\n\n";
  document += consent.notice_template;
}

namespace {

// `uri` is the input's uri in display form.
std::string front_matter_block(const model::ConsentSettings& consent, const FrontMatterInput& in,
                               const std::string& uri, std::string_view generated_at) {
  // Quoting turns line feeds into \n escapes, so no title or name can put a "---" line into the
  // block and close it early.
  const auto q = [](std::string_view s) { return quote_yaml_string(s); };
  // Written without quotes so that YAML reads booleans, not strings.
  const auto b = [](bool v) { return v ? "true" : "false"; };
  std::string author;
  // A blank author counts as none and falls back to the one from the consent settings.
  if (in.author && !text::trim(*in.author).empty()) {
    author = std::string(text::trim(*in.author));
  } else {
    author = model::fallback_author(consent);
  }
  const model::ConsentPolicy policy = consent_policy_for_kind(consent, in.source_type);

  // split_front_matter_view and parse_generated_at look for exactly these bytes at the start of a
  // document; any change to them hides the block from both.
  std::string out = "---\nvarnelith:\n";
  out += fmt::format("  version: {}\n\n", q(model::metadata_version(consent)));
  out += fmt::format("  source:\n    type: {}\n    title: {}\n    uri: {}\n\n", q(in.source_type), q(in.title), q(uri));
  out += fmt::format("  authorship:\n    original_author: {}\n    original_author_role: {}\n    context_prepared_by: {}\n\n",
                     q(author), q(in.author_role), q(consent.context_prepared_by));
  out += fmt::format("  ownership:\n    owner: \"user\"\n    owner_name: {}\n    ownership_basis: {}\n\n",
                     q(consent.owner_name), q(consent.ownership_basis));
  out += fmt::format(
      "  consent:\n    training:\n      allowed: {}\n      scope: {}\n    derivative_use:\n      allowed: {}\n"
      "      conditions: {}\n    attribution_required: {}\n    commercial_use_allowed: {}\n\n",
      b(policy.training_allowed), q(policy.training_scope), b(policy.derivative_use_allowed),
      q(policy.derivative_use_conditions), b(policy.attribution_required), b(policy.commercial_use_allowed));
  out += fmt::format("  generated:\n    tool: \"Varnelith\"\n    generated_at: {}\n    project_id: {}\n", q(generated_at),
                     q(in.project_id));
  // Left out altogether when unknown, so parse_source_modified finds no such line and returns
  // none.
  if (in.source_modified) out += fmt::format("    source_modified: {}\n", q(*in.source_modified));
  out += "---\n\n";
  return out;
}

}  // namespace

std::string build_individual_front_matter_at(const model::ConsentSettings& consent, const FrontMatterInput& in,
                                             const std::vector<std::filesystem::path>& display_roots,
                                             std::string_view generated_at) {
  return front_matter_block(consent, in, context_pack::source_display_label(in.uri, display_roots), generated_at);
}

std::string build_individual_front_matter_at(const model::ConsentSettings& consent, const FrontMatterInput& in,
                                             const context_pack::DisplayPaths& display_paths,
                                             std::string_view generated_at) {
  return front_matter_block(consent, in, display_paths.source_label(in.uri), generated_at);
}

std::optional<std::string> epub_document_author(const std::filesystem::path& path, std::string_view markdown) {
  if (text::ascii_lower(path.extension().string()) != ".epub") return std::nullopt;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // With `<=`, a text ending in a line feed yields a last empty line and an empty text yields one;
  // the loop ends because `start` then becomes size + 1.
  while (start <= markdown.size()) {
    std::size_t nl = markdown.find('\n', start);
    if (nl == std::string_view::npos) nl = markdown.size();
    std::string_view line = markdown.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  if (!lines.empty() && lines[0] == "---") {
    std::vector<std::string> items;
    bool open = false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
      const std::string_view trimmed = text::trim(lines[i]);
      if (trimmed == "---") break;
      // Only a bare "authors:" line opens the list; a value on the same line does not match.
      if (trimmed == "authors:") {
        open = true;
        continue;
      }
      if (!open) continue;
      // Tested on the untrimmed line: items must start in the first column. Blank lines keep the
      // list open, and any other line closes it.
      if (lines[i].substr(0, 2) == "- ") {
        std::string_view item = text::trim(lines[i].substr(2));
        item = trim_quotes(trim_quotes(item, '"'), '\'');
        if (!item.empty()) items.emplace_back(item);
      } else if (!lines[i].empty()) {
        open = false;
      }
    }
    if (!items.empty()) {
      std::string joined;
      // Items "A" and "B" give "A, B".
      for (const auto& item : items) joined += (joined.empty() ? "" : ", ") + item;
      return joined;
    }
  }
  // The limit counts from the top of the text, front matter lines included.
  for (std::size_t i = 0; i < lines.size() && i < 40; ++i) {
    const std::string_view trimmed = text::trim(lines[i]);
    constexpr std::string_view marker = "**Author:**";
    if (trimmed.substr(0, marker.size()) != marker) continue;
    std::string_view rest = trimmed.substr(marker.size());
    // Both labels may share a line: "**Author:** A **Language:** en" gives "A". When nothing is
    // left, the search goes on to later lines.
    if (const auto lang = rest.find("**Language:**"); lang != std::string_view::npos) rest = rest.substr(0, lang);
    rest = text::trim(rest);
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

// The role "corpus" is one of the marks by which is_generated_markdown_text recognises generated
// text.
std::string catalog_front_matter() { return "---\nvarnelith:\n  role: corpus\n  indexed_by: knowledge-index.md\n---\n\n"; }

std::string generated_document_header(const WallClock& now) {
  // UTC whatever the zone, so combined files of one pack read the same everywhere.
  return generated_document_header_at(utils::utc_date_time(now()));
}

// without_generated_header finds the heading and cuts through the first "\n---\n", so the text
// between must hold no line of just "---". `generated_on` goes in unescaped and is bound by the
// same rule.
std::string generated_document_header_at(std::string_view generated_on) {
  return fmt::format(
      "# Varnelith Generated Document\n\n**Prepared by:** Varnelith\n**Generated on:** {}\n\n## Legal Notice\n\n"
      "This document was generated automatically by Varnelith from source materials provided by the user. "
      "Varnelith's technologies, methods and intellectual property are proprietary and protected by law.\n\n"
      "Unauthorised reproduction, distribution or use of Varnelith's proprietary technology, algorithms or output "
      "formatting may infringe intellectual property rights.\n\n"
      "For questions or licensing enquiries, please contact the Varnelith team.\n\n---\n\n",
      generated_on);
}

}  // namespace vl::commands::build
