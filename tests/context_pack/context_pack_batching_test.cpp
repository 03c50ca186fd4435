// Splitting combined text into parts: sections, oversized units, limits and termination.
#include "context_pack/context_pack_batching.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "context_pack/ctx_patterns.hpp"
#include "context_pack/pack_navigation.hpp"
#include "context_pack/text.hpp"
#include "context_pack/text_integrity.hpp"

namespace {

using namespace vl::context_pack;

constexpr std::size_t target = part_target_bytes;
constexpr std::size_t hard = part_hard_limit_bytes;

std::vector<std::size_t> sizes_of(const std::vector<std::string>& parts) {
  std::vector<std::size_t> out;
  for (const auto& p : parts) out.push_back(p.size());
  return out;
}

// A section of exactly n bytes: one heading line.
// std::string(n, fill) with the '#' written over, not "#" + std::string: GCC 12 at -O3 draws a
// false -Wrestrict from the latter.
std::string section(std::size_t n, char fill = 'a') {
  std::string out(n, fill);
  out[0] = '#';
  return out;
}

bool starts_characters(const std::string& s) {
  return s.empty() || (static_cast<unsigned char>(s[0]) & 0xC0) != 0x80;
}

// The split as plain string building, line by line, kept apart from the one under test as its
// oracle: each unit, cut and part is a new string, so it shares nothing with the views.
namespace reference {

bool blank_line(std::string_view line) { return is_blank(line); }

bool hash_line(std::string_view line) { return trim_start(line).starts_with('#'); }

std::vector<std::string> units(std::string_view text) {
  std::vector<std::string> out;
  std::string buffer;
  const auto close = [&] {
    while (!buffer.empty() && buffer.back() == '\n') buffer.pop_back();
    out.push_back(buffer);
    buffer.clear();
  };
  bool previous_blank = true;
  std::size_t held = 0;
  for_each_line(text, [&](std::string_view line) {
    const bool blank = blank_line(line);
    const bool id_line = previous_blank && is_ctx_id_line(line);
    if ((id_line || (previous_blank && held == 0 && hash_line(line))) && !buffer.empty()) close();
    if (id_line) {
      held = 2;
    } else if (!blank && held > 0) {
      --held;
    }
    previous_blank = blank;
    if (!buffer.empty()) buffer += '\n';
    buffer += line;
  });
  if (!buffer.empty()) close();
  if (out.empty()) out.emplace_back(text);
  return out;
}

std::size_t character_cut(const std::string& b, std::size_t limit) {
  std::size_t cut = std::min(limit, b.size());
  while (cut > 0 && cut < b.size() && (static_cast<unsigned char>(b[cut]) & 0xC0) == 0x80) --cut;
  return cut > 0 ? cut : decode_at(b, 0).length;
}

std::vector<std::string> cut(std::string_view text, std::size_t limit) {
  std::vector<std::string> out;
  std::string buffer;
  for_each_line(text, [&](std::string_view line) {
    if (buffer.empty()) {
      buffer = line;
    } else {
      buffer += '\n';
      buffer += line;
    }
    if (buffer.size() <= limit) return;
    // After the first line feed past nine tenths of the limit and in the last half, with a blank
    // line after it; else at a character start.
    std::size_t from = buffer.size() > limit / 2 ? buffer.size() - limit / 2 : 0;
    while (from > 0 && (static_cast<unsigned char>(buffer[from]) & 0xC0) == 0x80) --from;
    from = std::max(from, 9 * limit / 10 + 1);
    std::size_t at = std::string::npos;
    if (from < buffer.size()) {
      const std::size_t p = buffer.find('\n', from);
      if (p != std::string::npos) at = p + 1 < buffer.size() && buffer[p + 1] == '\n' ? p + 2 : p + 1;
    }
    if (at == std::string::npos || at >= buffer.size()) at = character_cut(buffer, limit);
    out.push_back(buffer.substr(0, at));
    buffer.erase(0, at);
  });
  if (!buffer.empty()) out.push_back(buffer);
  if (!out.empty()) return out;
  std::string rest(text);
  while (rest.size() > limit) {
    const std::size_t at = character_cut(rest, limit);
    out.push_back(rest.substr(0, at));
    rest.erase(0, at);
  }
  if (!rest.empty() || out.empty()) out.push_back(rest);
  return out;
}

std::vector<std::string> parts(std::string_view text, std::size_t target, std::size_t hard) {
  if (text.empty()) return {""};
  std::vector<std::string> first;
  for (const std::string& unit : units(text)) {
    if (unit.size() > target) {
      for (const std::string& piece : cut(unit, target)) first.push_back(piece);
    } else {
      first.push_back(unit);
    }
  }
  std::vector<std::string> pieces;
  for (const std::string& piece : first) {
    std::vector<std::string> todo{piece};
    while (!todo.empty()) {
      const std::string p = todo.back();
      todo.pop_back();
      if (p.size() <= hard) {
        pieces.push_back(p);
        continue;
      }
      const std::vector<std::string> again = cut(p, hard);
      todo.insert(todo.end(), again.rbegin(), again.rend());
    }
  }
  std::vector<std::string> out;
  std::string current;
  for (const std::string& piece : pieces) {
    if (piece.empty()) continue;
    if (current.empty()) {
      current = piece;
      continue;
    }
    const std::size_t n = current.size() + 2 + piece.size();
    if (n > hard || (n > target && current.size() >= target)) {
      out.push_back(current);
      current = piece;
    } else {
      current += "\n\n" + piece;
    }
  }
  if (!current.empty()) out.push_back(current);
  if (out.empty()) out.emplace_back();
  return out;
}

}  // namespace reference

TEST(SplitIntoParts, EmptyTextGivesOneEmptyPart) {
  EXPECT_EQ(split_into_parts("", target, hard), (std::vector<std::string>{""}));
}

TEST(SplitIntoParts, SmallTextIsNormalisedIntoOnePart) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\n\n# A\r\nline one\r\n\n\n\n# B\ntext\n\n\n", "# A\nline one\n\n# B\ntext"},
      {"x\n   \n# h", "x\n   \n\n# h"},  // a line of spaces is content; the heading still starts a section
      {"para\n# not a section\n\n  # indented section", "para\n# not a section\n\n  # indented section"},
      {"\n\n\n", "\n\n\n"},  // only line feeds: unchanged
      {"\r\n\r\n", "\r\n\r\n"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    EXPECT_EQ(split_into_parts(in, target, hard), (std::vector<std::string>{std::string(out)}));
  }
}

TEST(SplitIntoUnits, SectionStartsNeedABlankLineBefore) {
  EXPECT_EQ(split_into_units("intro\n# stays\n\n# new\nbody\n\n\n  # indented\n"),
            (std::vector<std::string>{"intro\n# stays", "# new\nbody", "  # indented"}));
  EXPECT_EQ(split_into_units("\n\n"), (std::vector<std::string>{"\n\n"}));
}

TEST(SplitIntoUnits, AnIdLineOpensItsSectionWithTheHeadingAndFirstLine) {
  EXPECT_EQ(split_into_units("intro\n\n[id: ctx_001]\n\n# A\n\n# first\n\nrest\n\n# later\n\n"
                             "[id: ctx_002]\n\n# B\n\n[id: ctx_1003]\n\n# C\n\nx"),
            (std::vector<std::string>{"intro", "[id: ctx_001]\n\n# A\n\n# first\n\nrest", "# later",
                                      "[id: ctx_002]\n\n# B", "[id: ctx_1003]\n\n# C\n\nx"}));
  // Only a declaration's id line counts: one under a non-blank line, or with two digits, does not.
  EXPECT_EQ(split_into_units("text\n[id: ctx_004]\n\n# D\n\n[id: ctx_05]\n\n# E"),
            (std::vector<std::string>{"text\n[id: ctx_004]", "# D\n\n[id: ctx_05]", "# E"}));
}

// Every id line of every part is followed, in that part, by its heading and its first line.
TEST(SplitIntoParts, NoPartSeparatesAnIdFromItsSectionText) {
  std::mt19937 rng(11);
  std::string text = "# Files\n\nopening text";
  for (int k = 1; k <= 400; ++k) {
    text += "\n\n[id: ctx_" + std::to_string(1000 + k) + "]\n\n# Doc " + std::to_string(k) + "\n\n";
    text += rng() % 3 == 0 ? "# Inner heading" : "first line " + std::to_string(k);
    for (std::uint32_t n = rng() % 6; n > 0; --n) text += "\n\n" + std::string(10 + rng() % 120, 'x');
  }
  const std::size_t t = 300, h = 400;
  const auto parts = split_into_parts(text, t, h);
  ASSERT_GT(parts.size(), 50u);
  std::size_t ids = 0;
  for (const std::string& part : parts) {
    ASSERT_LE(part.size(), h);
    const auto lines = split_lines(part);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!lines[i].starts_with("[id: ")) continue;
      ++ids;
      ASSERT_LT(i + 4, lines.size()) << part;
      EXPECT_TRUE(lines[i + 2].starts_with("# Doc ")) << part;
      EXPECT_FALSE(lines[i + 4].empty()) << part;
    }
  }
  EXPECT_EQ(ids, 400u);
}

TEST(SplitIntoParts, SectionsArePackedUpToTheLimits) {
  struct Case {
    std::vector<std::size_t> sections;
    std::vector<std::size_t> parts;
  };
  const Case cases[] = {
      {{600'000, 600'000, 600'000}, {600'000, 600'000, 600'000}},  // 1,200,002 is over the hard limit
      {{900'000, 350'000}, {900'000, 350'000}},
      {{900'000, 250'000}, {1'150'002}},  // over the target, within the hard limit
      {{1'000'000, 100}, {1'000'000, 100}},  // the part has reached the target
      {{300'000, 300'000, 300'000, 300'000}, {900'004, 300'000}},  // 1,200,006 would pass the hard limit
      {{300'000, 300'000, 300'000, 300'000, 10}, {900'004, 300'012}},
  };
  for (const auto& c : cases) {
    std::string text;
    for (std::size_t n : c.sections) {
      if (!text.empty()) text += "\n\n";
      text += section(n);
    }
    EXPECT_EQ(sizes_of(split_into_parts(text, target, hard)), c.parts) << c.sections.size();
  }
}

TEST(SplitIntoParts, OneLongLineIsCutAtTargetThenAtTheHardLimit) {
  const auto parts = split_into_parts(std::string(3'000'000, 'x'), target, hard);
  EXPECT_EQ(sizes_of(parts), (std::vector<std::size_t>{1'000'000, 1'200'000, 800'000}));
}

TEST(SplitIntoParts, CutsNeverSplitACharacter) {
  std::string text;
  while (text.size() < 3'000'000) text += "\xE2\x82\xAC";  // U+20AC, three bytes
  const auto parts = split_into_parts(text, target, hard);
  std::size_t total = 0;
  for (const auto& p : parts) {
    EXPECT_LE(p.size(), hard);
    EXPECT_EQ(p.size() % 3, 0u);
    EXPECT_TRUE(starts_characters(p));
    total += p.size();
  }
  EXPECT_EQ(total, text.size());
  EXPECT_EQ(sizes_of(parts), (std::vector<std::size_t>{999'999, 1'200'000, 800'001}));
}

TEST(SplitIntoParts, ManyShortLinesAreCutAfterTheFirstLineFeedPastNineTenths) {
  std::string text;
  while (text.size() < 1'500'000) text += "123456789\n";
  const auto parts = split_into_parts(text, target, hard);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size(), 900'010u);
  EXPECT_EQ(parts[0].substr(900'000), "123456789\n");
  EXPECT_EQ(parts[0].size() + parts[1].size(), text.size() - 1);  // the final line feed is gone
}

TEST(CutOversizedUnit, BlankLinePairGoesWholeIntoTheFirstPiece) {
  // Limit 100: nine tenths is 90. The first line feed past 90 begins a blank-line pair.
  const std::string text = std::string(91, 'a') + "\n\n" + std::string(20, 'b');
  const auto pieces = cut_oversized_unit(text, 100);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string(91, 'a') + "\n\n");
  EXPECT_EQ(pieces[1], std::string(20, 'b'));
}

TEST(SplitIntoParts, TerminatesOnTextWithoutCutPoints) {
  for (const std::string& text : {std::string(2'500'000, '\n'), [] {
                                    std::string s;
                                    while (s.size() < 1'300'000) s += "\r\n";
                                    return s;
                                  }()}) {
    const auto parts = split_into_parts(text, target, hard);
    std::size_t total = 0;
    for (const auto& p : parts) {
      EXPECT_LE(p.size(), hard);
      EXPECT_FALSE(p.empty());
      total += p.size();
    }
    EXPECT_EQ(total, text.size());
  }
}

TEST(SplitIntoParts, RandomTextsKeepTheirContentAndTheLimits) {
  // Small limits stand in for the real ones, so every path of the cutting runs many times.
  std::mt19937 rng(7);
  const std::string_view alphabet[] = {"a", "b", " ", "\n", "\n\n", "#", "\r\n", "\xC3\xA9", "\xF0\x9F\x98\x80",
                                       "[id: ctx_001]"};
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 400);
    for (int k = 0; k < n; ++k) {
      const std::string_view piece = alphabet[rng() % std::size(alphabet)];
      text.append(rng() % 10 == 0 ? std::string(rng() % 80, 'z') : std::string(piece));
    }
    const std::size_t t = 16 + rng() % 40;
    const std::size_t h = t + rng() % 20;
    const auto parts = split_into_parts(text, t, h);
    ASSERT_FALSE(parts.empty());
    std::string joined;
    for (const auto& p : parts) {
      ASSERT_LE(p.size(), h) << "round " << round;
      ASSERT_TRUE(starts_characters(p));
      joined += p;
    }
    ASSERT_EQ(content_skeleton(joined), content_skeleton(text)) << "round " << round;
  }
}

std::vector<std::string> joined_parts(const PartViews& views) {
  std::vector<std::string> out;
  for (const auto& pieces : views.parts) {
    std::string part;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (k) part += "\n\n";
      part += pieces[k];
    }
    EXPECT_EQ(part.size(), part_size(pieces));
    out.push_back(std::move(part));
  }
  return out;
}

// The split must give the plain string-building split's bytes on every path: texts with and
// without CRLF, lone carriage returns, runs of line feeds, ids, headings and lines longer than the
// limits; as views, as texts, and the units and cuts it is made of.
TEST(SplitIntoPartViews, GivesThePlainSplitsPartsByteForByte) {
  std::mt19937 rng(11);
  const std::string_view alphabet[] = {"a",  "b",        " ",  "\n",           "\n\n",     "\n\n\n", "#", "\r",
                                       "\xC3\xA9", "\xF0\x9F\x98\x80", "[id: ctx_001]", "\n# h\n", "  #"};
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int n = static_cast<int>(rng() % 400);
    const bool with_crlf = round % 2 == 0;
    for (int k = 0; k < n; ++k) {
      const std::string_view piece = alphabet[rng() % std::size(alphabet)];
      if (rng() % 12 == 0) {
        text.append(rng() % 90, 'z');
      } else {
        text += piece;
      }
      if (!with_crlf) {
        for (std::size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n")) text[p] = 'r';
      }
    }
    if (with_crlf) text += "\r\n";
    const std::size_t t = 4 + rng() % 50;
    const std::size_t h = t + rng() % 20;
    SCOPED_TRACE(::testing::Message() << "round " << round << ", limits " << t << "/" << h);
    const std::vector<std::string> expected = reference::parts(text, t, h);
    ASSERT_EQ(joined_parts(split_into_part_views(text, t, h)), expected);
    ASSERT_EQ(split_into_parts(text, t, h), expected);
    ASSERT_EQ(split_into_units(text), reference::units(text));
    ASSERT_EQ(cut_oversized_unit(text, t), reference::cut(text, t));
  }
}

TEST(SplitIntoPartViews, ViewsTheTextItselfWithoutCrlf) {
  std::string text;
  for (int k = 0; k < 40; ++k) {
    text += "# Section ";
    text += std::to_string(k);
    text += "\n\nbody line\n\n\n";
  }
  const PartViews views = split_into_part_views(text, 64, 80);
  EXPECT_TRUE(views.storage.empty());
  ASSERT_GT(views.parts.size(), 1u);
  for (const auto& pieces : views.parts) {
    for (const std::string_view piece : pieces) {
      EXPECT_GE(piece.data(), text.data());
      EXPECT_LE(piece.data() + piece.size(), text.data() + text.size());
    }
  }
  EXPECT_EQ(joined_parts(views), split_into_parts(text, 64, 80));
  EXPECT_EQ(joined_parts(split_into_part_views("", 64, 80)), (std::vector<std::string>{""}));

  // One section with CRLF line ends is the one copied.
  const std::size_t at = text.find("# Section 7");
  text.replace(text.find('\n', at), 1, "\r\n");
  const PartViews mixed = split_into_part_views(text, 64, 80);
  EXPECT_EQ(mixed.storage.size(), 1u);
  EXPECT_EQ(joined_parts(mixed), split_into_parts(text, 64, 80));
  EXPECT_EQ(joined_parts(split_into_part_views("\n\n\n", 64, 80)), (std::vector<std::string>{"\n\n\n"}));
}

// A rebuild cuts a changed section on its own and takes the others' pieces from the last split: the
// pieces of a text of whole sections must be each section's own, whatever the bodies hold (a body
// ending in a carriage return is given the line feed the next declaration brings it), and packing
// the sizes must give the parts of the whole text.
TEST(SplitIntoPieces, SectionsOfAWholeTextAreCutAsEachOnItsOwn) {
  std::mt19937 rng(23);
  const std::string_view alphabet[] = {"a", " ", "\n", "\n\n", "\n\n\n", "#", "\r", "\r\n", "\xC3\xA9", "\n# h\n",
                                       "  #", "[id: ctx_001]", "\n\n[id: ctx_002]\n\n"};
  for (int round = 0; round < 1500; ++round) {
    const std::size_t t = 4 + rng() % 60;
    const std::size_t h = t + rng() % 30;
    const int count = 1 + static_cast<int>(rng() % 6);
    std::vector<std::string> sections;
    std::string whole;
    std::vector<std::size_t> starts;
    for (int i = 0; i < count; ++i) {
      std::string body;
      const int n = static_cast<int>(rng() % 40);
      for (int k = 0; k < n; ++k) {
        if (rng() % 10 == 0) {
          body.append(rng() % 120, 'z');
        } else {
          body += alphabet[rng() % std::size(alphabet)];
        }
      }
      std::string text = section_declaration(format_ctx_id(static_cast<std::uint64_t>(i + 1)), "n") +
                         neutralize_section_markers(body);
      starts.push_back(whole.size());
      whole += text;
      sections.push_back(std::move(text));
    }
    SCOPED_TRACE(::testing::Message() << "round " << round << ", limits " << t << "/" << h);

    std::vector<std::size_t> units;
    const PartViews views = split_into_part_views(whole, t, h, &units);
    std::vector<std::vector<std::size_t>> expected(sections.size());
    std::size_t piece = 0;
    for (const auto& part : views.parts) {
      for (const std::string_view view : part) {
        const std::size_t unit = units.at(piece++);
        ASSERT_GE(unit, starts.front());
        const auto owner = std::upper_bound(starts.begin(), starts.end(), unit) - starts.begin() - 1;
        expected[static_cast<std::size_t>(owner)].push_back(view.size());
      }
    }
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      std::string text = sections[i];
      if (i + 1 < sections.size() && text.ends_with('\r')) text += '\n';
      std::deque<std::string> storage;
      std::vector<std::size_t> own;
      for (const Piece& p : split_into_pieces(text, t, h, storage)) own.push_back(p.text.size());
      ASSERT_EQ(own, expected[i]) << "section " << i;
      all.insert(all.end(), own.begin(), own.end());
    }
    std::vector<std::size_t> counts;
    for (const auto& part : views.parts) counts.push_back(part.size());
    ASSERT_EQ(pack_piece_sizes(all, t, h), counts);
  }
}

}  // namespace
