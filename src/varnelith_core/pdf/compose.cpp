// The Markdown document of a converted PDF: front matter, title heading, body.
#include "varnelith_core/pdf/pdf_internal.hpp"

#include "utils/text.hpp"

namespace vl::core::pdf {

namespace {
constexpr std::string_view format_word = "pdf";
}

std::string compose_pdf_document(const ConversionOptions& options, std::string_view name,
                                 std::string_view file_name, const std::filesystem::path& source,
                                 std::string_view body, std::optional<std::size_t> body_words) {
  // Here the body goes out exactly as given, and body_words has no effect.
  if (wants_body_only(options)) return std::string(body);
  FrontMatter front;
  front.title = std::string(name);
  front.source_file = std::string(file_name);
  front.timestamp = conversion_timestamp(options);
  front.document_type = std::string(format_word);
  front.tags = build_document_tags(source, format_word, name);
  // The optional is tested, not its value, so a supplied count of 0 is used as it is; only an
  // absent one makes the body be counted.
  front.summary = build_document_summary(name, format_word, body_words ? *body_words : text::count_words(body));
  std::string out = write_front_matter(front);
  // Only a level-one heading at the very first character suppresses the title. A body opening with
  // "## Scope" or a blank line still gets one.
  if (!body.starts_with("# ")) {
    out += "# ";
    out += name;
    out += "\n\n";
  }
  out += body;
  return out;
}

}  // namespace vl::core::pdf
