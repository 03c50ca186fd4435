// Joining and tidying rendered e-mail text.
#include "varnelith_core/email/text_assembly.hpp"

#include "context_pack/text.hpp"
#include "utils/text.hpp"

namespace vl::core {

namespace {

// Puts rendered blocks and lines together: the node functions keep white space as they get it,
// while join_blocks and limit_blank_lines trim it and control the gaps.
constexpr int max_empty_lines = 2;

}  // namespace

std::string node_text_from_blocks(std::vector<std::string> blocks) {
  if (blocks.size() == 1) return std::move(blocks.front());
  return text::join(blocks, "\n");
}

std::string render_node_text(const GumboNode& node, const EmailHtmlRenderer& render_email_html) {
  return node_text_from_blocks(render_email_html(node));
}

std::string join_blocks(std::vector<std::string> blocks) {
  std::string out;
  for (const auto& block : blocks) {
    const std::string_view kept = text::trim_end(block);
    if (kept.empty()) continue;
    // The test looks at the output and not the index, so blank blocks at the front leave no
    // separator behind.
    if (!out.empty()) out += "\n\n";
    out += kept;
  }
  return out;
}

std::string limit_blank_lines(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  int blank_run = 0;
  context_pack::for_each_line(input, [&](std::string_view line) {
    const std::string_view kept = text::trim_end(line);
    if (!text::trim_start(kept).empty()) {
      out += kept;
      out += '\n';
      blank_run = 0;
    } else if (++blank_run <= max_empty_lines) {
      // Blank lines past the limit add nothing: five in a row leave two, and the next line with
      // text restarts the count.
      out += '\n';
    }
  });
  return std::string(text::trim(out));
}

}  // namespace vl::core
