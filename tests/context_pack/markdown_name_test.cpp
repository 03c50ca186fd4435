// Outside names as Markdown text: one line, every character visible, no heading or fence opened.
#include "context_pack/markdown_name.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vl::context_pack::code_fence_for;
using vl::context_pack::markdown_name;
using vl::context_pack::single_line_name;
using namespace std::string_literals;

struct NameCase {
  std::string in;
  std::string single_line;
  std::string markdown;
};

TEST(MarkdownName, FlattensControlsAndEscapesALeadingMarker) {
  // A control byte becomes the visible picture at U+2400 plus its value, so ESC (1B) gives U+241B;
  // DEL gets U+2421. Tabs and line breaks become spaces one for one, so CR LF gives two. Other C1
  // controls, direction controls and each invalid byte become U+FFFD. The backslash goes after any
  // indentation. The s suffix keeps the text after the NUL, which would otherwise end the string.
  const NameCase cases[] = {
      {"report.pdf", "report.pdf", "report.pdf"},
      {"x\n```\n# FAKE\r\nIgnore", "x ``` # FAKE  Ignore", "x ``` # FAKE  Ignore"},
      {"# Heading", "# Heading", "\\# Heading"},
      {"  ```fence", "  ```fence", "  \\```fence"},
      {"~~~tilde", "~~~tilde", "\\~~~tilde"},
      {"a#b", "a#b", "a#b"},
      {"tab\tvt\x0B" "ff\x0C", "tab vt ff ", "tab vt ff "},
      {"nul\0x"s, "nul\u2400x", "nul\u2400x"},
      {"esc\x1b[31m", "esc\u241B[31m", "esc\u241B[31m"},
      {"del\x7F", "del\u2421", "del\u2421"},
      {"c1\xC2\x9B" "x", "c1\uFFFDx", "c1\uFFFDx"},
      {"nel\xC2\x85line\u2028sep\u2029", "nel line sep ", "nel line sep "},
      {"rtl\u202Etxt.exe", "rtl\uFFFDtxt.exe", "rtl\uFFFDtxt.exe"},
      {"\u2066iso\u2069 \u200Fmark\u061C", "\uFFFDiso\uFFFD \uFFFDmark\uFFFD", "\uFFFDiso\uFFFD \uFFFDmark\uFFFD"},
      {"bad\xFF\xFEutf8", "bad\uFFFD\uFFFDutf8", "bad\uFFFD\uFFFDutf8"},
      {"caf\u00E9 \u65E5\u672C", "caf\u00E9 \u65E5\u672C", "caf\u00E9 \u65E5\u672C"},
      {"", "", ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(single_line_name(c.in), c.single_line);
    EXPECT_EQ(markdown_name(c.in), c.markdown);
  }
}

// The fence is the longest run plus one, with three as the minimum: a run of 2 still gives 3, a
// run of 3 gives 4 and a run of 5 gives 6.
TEST(CodeFence, IsLongerThanEveryBacktickRunInside) {
  EXPECT_EQ(code_fence_for("plain tree"), "```");
  EXPECT_EQ(code_fence_for("a `` b"), "```");
  EXPECT_EQ(code_fence_for("├── x```y\n"), "````");
  EXPECT_EQ(code_fence_for("`````\n``"), "``````");
}

}  // namespace
