// A DOCX package as a converted document: the rendered body with tight lists, a title heading
// when the body has none, the deletion notes, and the DOCX front matter; or the failed outcome.
#include "varnelith_core/docx/docx.hpp"

#include "context_pack/text.hpp"
#include "utils/text.hpp"
#include "varnelith_core/docx/docx_internal.hpp"

namespace vl::core {

namespace {

constexpr std::string_view format_word = "docx";
constexpr std::string_view default_title = "document";
constexpr std::string_view default_file_name = "unknown.docx";

// Works on the text alone, so an ordinary paragraph beginning with "- " counts too. Of numbered
// items only "1. " is recognised; "2. " is plain text here.
bool is_list_item(std::string_view trimmed) { return trimmed.starts_with("- ") || trimmed.starts_with("1. "); }

// Whether some line of the body, trimmed, begins with "# ".
bool has_level_one_heading(std::string_view body) {
  for (const std::string_view line : context_pack::split_lines(body)) {
    // The space in "# " matters: "## Part" does not count as a level-one heading.
    if (text::trim(line).starts_with("# ")) return true;
  }
  return false;
}

}  // namespace

std::string merge_docx_list_blocks(const std::vector<std::string>& blocks) {
  std::string out;
  const auto append_block = [&](std::string_view block) {
    if (!out.empty()) out += "\n\n";
    out += block;
  };
  // No step in the loop header: each branch advances the index itself. The list branch moves at
  // least one block, because its first item has just passed the same test.
  for (std::size_t i = 0; i < blocks.size();) {
    const std::string_view first = text::trim(blocks[i]);
    if (!is_list_item(first)) {
      append_block(first);
      ++i;
      continue;
    }
    std::string items;
    for (; i < blocks.size(); ++i) {
      const std::string_view item = text::trim(blocks[i]);
      // Leaves the index on this block, so the outer loop handles it as ordinary text. Blocks "-
      // a", "- b" and "text" give "- a\n- b\n\ntext".
      if (!is_list_item(item)) break;
      if (!items.empty()) items += '\n';
      if (item.starts_with("- ")) {
        items += item;
      } else {
        items += "- ";
        // Skips the three characters of "1. ", so numbered items become bullets: "1. Alpha" turns
        // into "- Alpha".
        items += text::trim(item.substr(3));
      }
    }
    append_block(items);
  }
  return std::string(text::trim(out));
}

std::vector<std::string> build_docx_tags(const std::filesystem::path& path, std::string_view title) {
  return build_document_tags(path, format_word, title);
}

std::string build_docx_summary(std::string_view title, std::size_t words, std::optional<std::string_view> code) {
  // A code selects the failure wording, and the word count is then ignored.
  return code ? build_failure_summary(title, format_word, *code) : build_document_summary(title, format_word, words);
}

std::string write_docx_front_matter(std::string_view title, std::string_view file_name,
                                    const std::vector<std::string>& tags, std::string_view summary,
                                    std::string_view timestamp, bool has_tracked_changes) {
  FrontMatter fm;
  fm.title = title;
  fm.source_file = file_name;
  fm.timestamp = timestamp;
  fm.document_type = format_word;
  fm.tags = tags;
  fm.summary = summary;
  // Added only when true; otherwise the front matter carries no such line.
  if (has_tracked_changes) fm.after_document_type.push_back("has_tracked_changes: true");
  return write_front_matter(fm);
}

ConvertedDocument build_docx_failure_document(const std::filesystem::path& path, const ConversionOptions& options,
                                              std::string_view code, std::string_view user_text) {
  const std::string title = file_stem_or(path, default_title);
  std::string markdown;
  // The message to the user is the entire body, with or without front matter.
  if (wants_body_only(options)) {
    markdown = user_text;
  } else {
    // The zero word count is unused because a code is given, and the flag is false because no
    // rendered state reaches this function.
    markdown = write_docx_front_matter(title, file_name_or(path, default_file_name), build_docx_tags(path, title),
                                       build_docx_summary(title, 0, code), conversion_timestamp(options), false);
    markdown += user_text;
  }
  // The issues this converter itself reports, among which the code is looked up to find the error
  // kind.
  constexpr ConversionIssue own_issues[] = {ConversionIssue::corrupt_docx, ConversionIssue::unsupported_docx_structure};
  const ConversionErrorKind kind = model::issue_kind_among(code, own_issues);
  return failed_document(std::move(markdown), options, std::string(user_text), kind, std::string(code));
}

ConvertedDocument convert_docx_to_markdown(const std::filesystem::path& path, const ConversionOptions& options,
                                           const DocxLimits& limits) {
  const std::string title = file_stem_or(path, default_title);

  auto package = docx::read_docx_package(path, limits.zip);
  // Both failure paths below go through here, so the issue determines the code and the message
  // together.
  const auto failure = [&](ConversionIssue issue) {
    return build_docx_failure_document(path, options, issue_code(issue), issue_text(issue));
  };
  // Whatever went wrong while reading the package is reported as this one issue; the underlying
  // error is not passed on.
  if (!package.ok()) return failure(ConversionIssue::corrupt_docx);
  // A package without a comments part is normal: with an empty set, references to comments simply
  // render as nothing.
  const DocxComments comments =
      package->comments_xml ? read_docx_comments(*package->comments_xml, limits.max_xml_depth) : DocxComments{};
  auto rendered = render_docx_body(package->document_xml, comments, limits.max_xml_depth);
  if (!rendered.ok()) {
    return failure(ConversionIssue::unsupported_docx_structure);
  }

  std::string body = merge_docx_list_blocks(rendered->blocks);
  // The title comes from the file name. It goes in before the notes are appended, so the heading
  // search sees only rendered text.
  if (!has_level_one_heading(body)) body = "# " + title + "\n\n" + body;
  const DocxRenderState& state = rendered->state;
  // Each note becomes a footnote definition matching the references in the text, in order of first
  // use, such as "[^del-qa-team]: Deletion by QA Team". The blank line keeps the first one apart
  // from the last paragraph.
  if (!state.notes.empty()) {
    body += "\n\n";
    for (const DocxNote& note : state.notes) body += "[^" + note.id + "]: " + note.text + "\n";
  }
  // Removes the line feed left by the last note; shortening in place is enough because only the
  // end is trimmed.
  body.resize(text::trim_end(body).size());

  // Leaves before the front matter is built, so the tracked-changes flag does not appear in this
  // output.
  if (wants_body_only(options)) return success_document(std::move(body), options);
  std::string markdown =
      write_docx_front_matter(title, file_name_or(path, default_file_name), build_docx_tags(path, title),
                              build_docx_summary(title, text::count_words(body), std::nullopt),
                              conversion_timestamp(options), state.has_tracked_changes);
  markdown += body;
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
