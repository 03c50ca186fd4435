// Outside names (files, folders, cloud items, attachments, books, pages) as text for Markdown: a
// name is data, so it never breaks a line, hides in control characters or opens Markdown syntax.
#pragma once

#include <string>
#include <string_view>

namespace vl::context_pack {

// The name on one line, every character visible: invalid UTF-8 becomes U+FFFD; line breaks and
// tabs (LF, CR, VT, FF, TAB, NEL, U+2028, U+2029) become spaces; other C0 characters and DEL their
// control pictures (NUL is U+2400, ESC U+241B, DEL U+2421); C1 characters and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069) U+FFFD. For text inside a fence.
std::string single_line_name(std::string_view name);

// single_line_name, and a name whose first character (after spaces) is a heading or fence marker
// ("#", "`", "~") gets a backslash before it, so the name cannot start a heading or a fence.
std::string markdown_name(std::string_view name);

// A backtick fence longer than every run of backticks in `text` (at least three).
std::string code_fence_for(std::string_view text);

}  // namespace vl::context_pack
