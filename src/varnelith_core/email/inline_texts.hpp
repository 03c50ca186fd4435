// The inline text parts of one message made into its single body: every part of a mixed or
// related container kept in document order, one part taken from each alternative container.
#pragma once

#include <string>
#include <vector>

namespace vl::core {

// One decoded inline text part.
struct InlineText {
  bool html = false;  // text/html; otherwise text/plain
  std::string text;   // UTF-8
};

// Of the inline texts that each child of an alternative container gave (one list per child, in
// order), the first child's texts that hold HTML, else the first child's that hold anything.
std::vector<InlineText> choose_alternative(std::vector<std::vector<InlineText>> children);

// The texts as one body, parted by an empty line. With any HTML among them, each plain text
// stands between the markup as escaped text, which the renderer keeps as a block of its own with
// its lines.
std::string join_inline_texts(const std::vector<InlineText>& texts);

}  // namespace vl::core
