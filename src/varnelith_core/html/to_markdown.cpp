// A local HTML file as a converted document: rendered body, static-content test, title
// heading and front matter.
#include "varnelith_core/html/html.hpp"

#include "context_pack/text.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "varnelith_core/source_file.hpp"

namespace vl::core {

namespace {

// Whether the body has a "# " line of its own outside fenced blocks.
bool has_title_heading(std::string_view body) {
  bool in_fence = false;
  for (const std::string_view line : context_pack::split_lines(body)) {
    const std::string_view trimmed = text::trim(line);
    // A fence line flips the state whether it opens or closes, so a code line such as "# install"
    // inside a block is not taken for a title. "## Part" fails the test as well, because the space
    // must follow the first "#".
    if (trimmed.starts_with("```")) {
      in_fence = !in_fence;
    } else if (!in_fence && trimmed.starts_with("# ")) {
      return true;
    }
  }
  return false;
}

}  // namespace

Result<ConvertedDocument> convert_html_file(const std::filesystem::path& path,
                                            const ConversionOptions& options) {
  VL_TRY(const std::string bytes, read_source_bytes(path));
  const std::string title = file_stem_or(path, "unknown");

  std::string body = select_html_content_root(HtmlDocument::parse(text::decode_text_lossy(bytes)));
  // Tested before the notice and the heading are added; after either of them a blank page could no
  // longer be told from a full one.
  const bool no_static_body = text::trim(body).empty();
  if (no_static_body) body = std::string(no_static_body_notice);

  const std::string_view heading = text::trim(title);
  // The notice goes through the same heading test as a rendered body.
  if (!has_title_heading(body) && !heading.empty()) {
    // Title "notes" and body "Hello" give "# notes", one empty line and "Hello"; trimming the
    // start of the body keeps the gap at one line.
    body = "# " + std::string(heading) + "\n\n" + std::string(text::trim_start(body));
  }

  std::string markdown;
  if (wants_body_only(options)) {
    markdown = std::move(body);
  } else {
    FrontMatter fm;
    fm.title = title;
    fm.source_file = file_name_or(path, "unknown");
    fm.timestamp = conversion_timestamp(options);
    fm.document_type = "html";
    fm.tags = build_document_tags(path, "html", title);
    // The count includes the words of an added heading or notice. `body` is still whole here, as
    // only the other branch moves it.
    fm.summary = build_document_summary(title, "html", text::count_words(body));
    markdown = write_front_matter(fm) + body;
  }

  // A page without text still delivers its Markdown, but as a partial document that carries the
  // reason and the issue code.
  if (no_static_body) {
    constexpr ConversionIssue issue = ConversionIssue::js_rendered_or_no_static_body;
    return partial_document(std::move(markdown), options, std::string(no_static_body_reason), issue_kind(issue),
                            std::string(issue_code(issue)));
  }
  return success_document(std::move(markdown), options);
}

}  // namespace vl::core
