// Text operations of the e-mail renderer: one HTML node as one string, blocks joined into
// paragraphs, and blank-line tidying of a finished text.
#pragma once

#include <gumbo.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vl::core {

// The e-mail renderer's blocks of a node (an element or the whole document), in order.
using EmailHtmlRenderer = std::function<std::vector<std::string>(const GumboNode&)>;

// No block: empty; one block: itself; more: joined by single line feeds, nothing trimmed.
std::string node_text_from_blocks(std::vector<std::string> blocks);
// node_text_from_blocks of what `render_email_html` gives for the node.
std::string render_node_text(const GumboNode& node, const EmailHtmlRenderer& render_email_html);

// Trailing white space cut from every block, blank blocks dropped, the rest joined by one
// blank line.
std::string join_blocks(std::vector<std::string> blocks);

// At most two empty lines in a row, trailing white space cut from every line, carriage
// returns before line feeds dropped, the whole trimmed.
std::string limit_blank_lines(std::string_view text);

}  // namespace vl::core
