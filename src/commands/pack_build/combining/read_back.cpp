#include "commands/pack_build/combining/read_back.hpp"

#include <algorithm>

#include "context_pack/scan_local_path.hpp"
#include "context_pack/yaml_internal.hpp"
#include "utils/file_io.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {

namespace {

using context_pack::yaml::Event;
using context_pack::yaml::EventKind;

constexpr std::string_view fence_open = "---\n";
constexpr std::string_view fence_close = "\n---\n";

std::string_view drop_leading_line_feeds(std::string_view s) {
  while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
  return s;
}

// The length of a closed front matter at the start of `s` (closing fence included), or none.
std::optional<std::size_t> closed_front_matter(std::string_view s) {
  if (s.substr(0, fence_open.size()) != fence_open) return std::nullopt;
  const std::size_t close = s.find(fence_close, 4);
  if (close == std::string_view::npos) return std::nullopt;
  return close + fence_close.size();
}

// Aliases resolve to the node they name; a tag never changes what is read here.
const Event& node(const std::vector<Event>& events, std::size_t at) {
  const Event& e = events[at];
  return e.kind == EventKind::alias ? events[e.target_begin] : e;
}

std::size_t node_index(const std::vector<Event>& events, std::size_t at) {
  return events[at].kind == EventKind::alias ? events[at].target_begin : at;
}

// The value index of `key` in the mapping that starts at `map`, or none.
std::optional<std::size_t> map_value(const std::vector<Event>& events, std::size_t map, std::string_view key) {
  if (events[map].kind != EventKind::map_start) return std::nullopt;
  std::size_t i = map + 1;
  const std::size_t end = events[map].end - 1;  // the map_end event
  while (i < end) {
    const Event& k = node(events, i);
    const std::size_t value = i + 1;
    if (value >= end) break;
    if (k.kind == EventKind::scalar && k.value == key) return node_index(events, value);
    const Event& v = events[value];
    i = v.kind == EventKind::alias ? value + 1 : v.end;
  }
  return std::nullopt;
}

// Front matter larger than this is not read as YAML (the texts that mark it still count).
constexpr std::size_t max_front_matter_bytes = 1u << 20;

bool yaml_marks(std::string_view yaml) {
  if (yaml.size() > max_front_matter_bytes) return false;
  auto loaded = context_pack::yaml::load_single_document(yaml);
  if (!loaded) return false;
  const std::vector<Event>& events = *loaded;
  if (events.empty() || events[0].kind != EventKind::map_start) return false;
  if (map_value(events, 0, "generated_by_varnelith")) return true;
  const auto block = map_value(events, 0, "varnelith");
  if (!block || events[*block].kind != EventKind::map_start) return false;
  if (map_value(events, *block, "schema_version")) return true;
  if (const auto role = map_value(events, *block, "role"); role && events[*role].kind == EventKind::scalar &&
                                                             (events[*role].value == "index" || events[*role].value == "corpus")) {
    return true;
  }
  if (const auto generated = map_value(events, *block, "generated");
      generated && events[*generated].kind == EventKind::map_start) {
    if (const auto tool = map_value(events, *generated, "tool");
        tool && events[*tool].kind == EventKind::scalar && text::ascii_lower(events[*tool].value) == "varnelith") {
      return true;
    }
  }
  return false;
}

struct SplitView {
  std::optional<std::string_view> front_matter;
  std::string_view body;
};

SplitView split_front_matter_view(std::string_view text) {
  constexpr std::string_view head = "---\nvarnelith:\n";
  if (text.size() >= 15 && text.substr(0, head.size()) == head) {
    const std::size_t close = text.find(fence_close, 4);
    if (close != std::string_view::npos) {
      const std::size_t end = close + fence_close.size();
      return {text.substr(0, end), drop_leading_line_feeds(text.substr(end))};
    }
  }
  return {std::nullopt, text};
}

std::string_view without_front_matter_containing(std::string_view text, std::string_view marker) {
  const std::string_view rest = drop_leading_line_feeds(text);
  if (const auto fm = closed_front_matter(rest); fm && rest.substr(0, *fm).find(marker) != std::string_view::npos) {
    return drop_leading_line_feeds(rest.substr(*fm));
  }
  return text;
}

// The body after the generated header; the front matter before it is the caller's.
std::string_view without_generated_header(std::string_view body) {
  constexpr std::string_view heading = "# Varnelith Generated Document";
  if (body.size() >= 34 && body.substr(0, 4) == fence_open && body.substr(4, heading.size()) == heading) {
    while (body.substr(0, 4) == fence_open) body.remove_prefix(4);
  }
  if (body.substr(0, heading.size()) == heading) {
    if (const std::size_t close = body.find(fence_close); close != std::string_view::npos) {
      body = drop_leading_line_feeds(body.substr(close + fence_close.size()));
    }
  }
  return body;
}

std::string_view without_notice_suffix(std::string_view text, std::string_view notice) {
  if (notice.empty()) return text;
  const std::string_view trimmed = text::trim_end(text);
  if (trimmed.size() >= notice.size() && trimmed.substr(trimmed.size() - notice.size()) == notice) {
    return text::trim_end(trimmed.substr(0, trimmed.size() - notice.size()));
  }
  return text;
}

// The steps of the section text after the generated header, each a view of what it is given.
std::string_view cleaned_section_view(std::string_view text, std::string_view notice) {
  text = context_pack::strip_file_structure_blocks(text);
  text = without_notice_suffix(text, notice);
  text = split_front_matter_view(text).body;
  text = without_front_matter_containing(text, "generated_by_varnelith");
  return without_front_matter_containing(text, "generator: Varnelith");
}

}  // namespace

bool is_generated_markdown_text(std::string_view text) {
  if (const auto fm = closed_front_matter(text)) {
    // Between the fences: after the opening "---\n", up to the line feed of the closing fence.
    if (yaml_marks(text.substr(fence_open.size(), *fm - fence_open.size() - fence_close.size() + 1))) return true;
  }
  return text.find("generated_by_varnelith") != std::string_view::npos ||
         text.find("generator: Varnelith") != std::string_view::npos ||
         text.find("# Varnelith Generated Document") != std::string_view::npos;
}

bool has_markdown_extension(const std::filesystem::path& path) {
  const std::string ext = text::ascii_lower(path.extension().string());
  return ext == ".md" || ext == ".markdown";
}

bool is_generated_markdown(const std::filesystem::path& path) {
  if (!has_markdown_extension(path)) return false;
  const auto bytes = utils::read_file_text(path, max_individual_document_bytes);
  // Most Markdown carries no mark at all: the marks are looked for first, and only a text that
  // has one is read through for being UTF-8 (a text that is not is none of this system's).
  return bytes.ok() && is_generated_markdown_text(*bytes) && text::is_valid_utf8(*bytes);
}

SplitDocument split_individual_front_matter(std::string_view text) {
  const SplitView split = split_front_matter_view(text);
  if (!split.front_matter) return {std::nullopt, std::string(text)};
  return {std::string(*split.front_matter), std::string(split.body)};
}

std::string strip_front_matter_containing(std::string_view text, std::string_view marker) {
  return std::string(without_front_matter_containing(text, marker));
}

std::string strip_generated_header(std::string_view text) {
  const SplitView split = split_front_matter_view(text);
  const std::string_view body = without_generated_header(split.body);
  if (!split.front_matter) return std::string(body);
  std::string out(*split.front_matter);
  out += '\n';
  out += body;
  return out;
}

std::string strip_notice_suffix(std::string_view text, const model::ConsentSettings& consent) {
  return std::string(without_notice_suffix(text, text::trim(consent.notice_template)));
}

namespace {

// The value of the first line of the leading front matter whose key (after its indent) is `key`.
std::optional<std::string> front_matter_value(std::string_view text, std::string_view key) {
  if (text.substr(0, fence_open.size()) != fence_open) return std::nullopt;
  const std::size_t close = text.find(fence_close, 4);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(fence_open.size(), close + 1 - fence_open.size());
  while (!inner.empty()) {
    const std::size_t nl = inner.find('\n');
    std::string_view line = inner.substr(0, nl);
    inner = nl == std::string_view::npos ? std::string_view{} : inner.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::string_view stripped = text::trim_start(line);
    if (stripped.substr(0, key.size()) != key) continue;
    const std::string_view value = text::trim(stripped.substr(key.size()));
    if (value.empty()) return std::nullopt;
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      std::string s(value.substr(1, value.size() - 2));
      s = text::replace_all(s, "\\\"", "\"");
      s = text::replace_all(s, "\\n", "\n");
      s = text::replace_all(s, "\\\\", "\\");
      return s;
    }
    return std::string(value);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> parse_source_modified(std::string_view text) {
  return front_matter_value(text, "source_modified:");
}

std::optional<std::string> parse_generated_at(std::string_view text) {
  // Only from this program's own block: a document's own front matter may say anything.
  if (!text.starts_with("---\nvarnelith:\n")) return std::nullopt;
  std::optional<std::string> value = front_matter_value(text, "generated_at:");
  // Only a time as this program writes it; anything else is no time to carry over.
  const auto time_character = [](char c) {
    return (c >= '0' && c <= '9') || c == 'T' || c == 'Z' || c == ':' || c == '.' || c == '+' || c == '-';
  };
  if (!value || value->empty() || value->size() > 64 || !std::all_of(value->begin(), value->end(), time_character)) {
    return std::nullopt;
  }
  return value;
}

std::string combined_section_text(std::string_view document, const model::ConsentSettings& consent) {
  std::string storage;
  return std::string(combined_section_body(document, consent, storage));
}

std::string_view combined_section_body(std::string_view document, const model::ConsentSettings& consent,
                                       std::string& storage) {
  const std::string_view notice = text::trim(consent.notice_template);
  const SplitView split = split_front_matter_view(document);
  const std::string_view body = without_generated_header(split.body);
  if (!split.front_matter) return cleaned_section_view(body, notice);
  // The header's removal keeps the front matter and a line feed before the body, and the steps
  // after it drop them again: 1. the file structure step never starts in a front matter; 2. the
  // notice is taken from the body alone when what is left of the body is not blank; 3. the front
  // matter step then finds the same front matter and leaves the body without its line feeds.
  // Other bodies (blank, or a notice that reaches into the front matter) take the joined text.
  const std::string_view trimmed = text::trim_end(body);
  const bool notice_in_body =
      notice.empty() || (trimmed.size() >= notice.size() &&
                         (!trimmed.ends_with(notice) || !text::trim_end(trimmed.substr(0, trimmed.size() - notice.size())).empty()));
  if (!trimmed.empty() && notice_in_body) {
    const std::string_view rest = drop_leading_line_feeds(without_notice_suffix(body, notice));
    return without_front_matter_containing(without_front_matter_containing(rest, "generated_by_varnelith"),
                                           "generator: Varnelith");
  }
  storage.assign(*split.front_matter);
  storage += '\n';
  storage += body;
  return cleaned_section_view(storage, notice);
}

}  // namespace vl::commands::build
