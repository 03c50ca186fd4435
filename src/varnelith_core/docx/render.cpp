// DocxBody to Markdown blocks: paragraphs as headings, list items or text by style and numbering,
// tables as pipe tables, and the review marks inline (insertions as strong text, deletions struck
// through with a note naming their author, struck and underlined runs, comments).
#include "varnelith_core/docx/docx_internal.hpp"

#include <cassert>

#include <fmt/format.h>

#include "json/unicode.hpp"
#include "utils/text.hpp"

namespace vl::core::docx {

namespace {

// Counted in bytes, which equals characters here because note_slug writes ASCII only.
constexpr std::size_t max_note_slug_chars = 48;
constexpr std::string_view comment_open = "[COMMENT \xE2\x80\x94 ";  // U+2014 EM DASH

// Trimming returns a shorter view exactly when there is white space at that edge; an empty string
// gives false.
bool starts_with_white_space(std::string_view s) { return unicode::trim_start(s).size() < s.size(); }
bool ends_with_white_space(std::string_view s) { return unicode::trim_end(s).size() < s.size(); }

// ASCII letters lower-cased and digits kept; white space, "_" and "-" one "-" (never first, never
// two in a row); everything else dropped; "-" trimmed; at most 48 characters; "author" if empty.
std::string note_slug(std::string_view author) {
  std::string slug;
  for (std::size_t pos = 0; pos < author.size();) {
    const text::Decoded d = text::decode_at(author, pos);
    pos += d.length;
    // An invalid byte becomes the replacement character, which matches no branch below and is
    // dropped; the position has already moved on, so the loop still ends.
    const char32_t c = d.valid ? d.value : text::replacement_character;
    if (c >= 'A' && c <= 'Z') {
      slug += unicode::ascii_lower(static_cast<char>(c));
    } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      slug += static_cast<char>(c);
    } else if (text::is_white_space(c) || c == '_' || c == '-') {
      // The check on the last character folds mixed separators: "QA _Team" gives "qa-team".
      if (!slug.empty() && slug.back() != '-') slug += '-';
    }
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.size() > max_note_slug_chars) slug.resize(max_note_slug_chars);
  // A name without ASCII letters or digits ends here, so different authors can share this slug;
  // note_id tells them apart by number.
  if (slug.empty()) slug = "author";
  return slug;
}

// One instance must render the whole body in document order: note ids, comments already shown and
// the tracked-changes flag build up in state_ from paragraph to paragraph. The body and comments
// are held by reference and must outlive it.
class BodyRenderer {
 public:
  BodyRenderer(const DocxBody& body, const DocxComments& comments) : body_(body), comments_(comments) {}

  DocxRenderState& state() { return state_; }

  // The inline walk, the clean-up, the white-space collapse.
  std::string paragraph_text(const Paragraph& paragraph) {
    // The collapse comes last because append_run and render_comment may leave double spaces or
    // spaces at the edges. Rendering the same paragraph twice would lose its comments the second
    // time, since render_comment writes each id once.
    return collapse_docx_whitespace(cleanup_docx_markdown(walk(paragraph)));
  }

  std::optional<std::string> paragraph_block(const Paragraph& paragraph) {
    std::string text = paragraph_text(paragraph);
    // An empty paragraph gives no block, but whatever the walk recorded in state_ stays.
    if (text.empty()) return std::nullopt;
    const std::string key = text::ascii_lower(paragraph.style.value_or(""));
    const auto has = [&](std::string_view part) { return key.find(part) != std::string::npos; };
    // Headings are tested before numbering, so a numbered heading stays a heading. The form
    // without a space matches anywhere in the style name, the form with a space only as the whole
    // name.
    if (has("heading1") || key == "heading 1") return "# " + text;
    if (has("heading2") || key == "heading 2") return "## " + text;
    if (has("heading3") || key == "heading 3") return "### " + text;
    if (paragraph.numbered || has("bullet") || has("number")) return "- " + text;
    return text;
  }

  std::optional<std::string> table_block(const Table& table) {
    std::vector<std::vector<std::string>> rows;
    std::size_t width = 0;
    for (const TableRow& row : table.rows) {
      if (row.cells.empty()) continue;
      std::vector<std::string> cells;
      for (const TableCell& cell : row.cells) cells.push_back(text::replace_all(cell_text(cell), "|", "\\|"));
      // The widest row sets the column count. Row and cell counts may differ, and write_row fills
      // short rows: with a width of 3, cells "a" and "b" give "| a | b |  |".
      width = std::max(width, cells.size());
      rows.push_back(std::move(cells));
    }
    if (rows.empty()) return std::nullopt;
    std::string out;
    const auto write_row = [&](const std::vector<std::string>& cells) {
      out += "| ";
      for (std::size_t i = 0; i < width; ++i) {
        if (i) out += " | ";
        if (i < cells.size()) out += cells[i];
      }
      out += " |";
    };
    // The first row that has cells serves as the header, as a pipe table needs one; the separator
    // row must follow it directly.
    write_row(rows.front());
    out += "\n| ";
    for (std::size_t i = 0; i < width; ++i) out += i ? " | ---" : "---";
    out += " |";
    for (std::size_t r = 1; r < rows.size(); ++r) {
      out += '\n';
      write_row(rows[r]);
    }
    return out;
  }

 private:
  enum class Mode : std::uint8_t { normal, insertion, deletion };

  // One level of nesting in walk: text gathers here until the change closes. The start pointer
  // refers into the body's token list, which must not change meanwhile.
  struct Open {
    Mode mode;
    const Token* start;  // the insertion or deletion; nullptr for the paragraph itself
    std::string text;
  };

  std::string cell_text(const TableCell& cell) {
    std::string out;
    for (const Paragraph& p : cell.paragraphs) {
      // Uses paragraph_text rather than paragraph_block, so heading and list markers stay out of
      // cells. Paragraphs are joined by a space because a table row must fit on one line.
      std::string t = paragraph_text(p);
      if (t.empty()) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
    if (!out.empty()) return out;
    // Reached only when no paragraph rendered to any text; the plain text then stands in, without
    // review marks.
    for (const Paragraph& p : cell.paragraphs) {
      std::string t = collapse_docx_whitespace(p.plain_text);
      if (t.empty()) continue;
      if (!out.empty()) out += ' ';
      out += t;
    }
    return collapse_docx_whitespace(out);
  }

  std::string walk(const Paragraph& paragraph) {
    // A stack, because changes can nest: the innermost open change receives the text, and on
    // closing its finished markup joins the level below. An inserted "a" holding a deleted "b"
    // without an author gives "**a~~b~~**".
    std::vector<Open> open;
    open.push_back({Mode::normal, nullptr, {}});
    for (std::size_t i = paragraph.first_token; i < paragraph.end_token; ++i) {
      const Token& token = body_.tokens[i];
      switch (token.kind) {
        case TokenKind::run:
          append_run(open.back().text, token, open.back().mode);
          break;
        case TokenKind::insertion_start:
          state_.has_tracked_changes = true;
          open.push_back({Mode::insertion, &token, {}});
          break;
        case TokenKind::deletion_start:
          state_.has_tracked_changes = true;
          open.push_back({Mode::deletion, &token, {}});
          break;
        case TokenKind::change_end: {
          assert(open.size() > 1 && "every change closes inside its paragraph");
          // Moved out before the pop, so that back() then names the enclosing level, which
          // receives the markup.
          Open change = std::move(open.back());
          open.pop_back();
          append_change(open.back().text, change);
          break;
        }
        case TokenKind::comment:
          // A comment inside a change joins that change's text and is marked up along with it.
          open.back().text += render_comment(token.text);
          break;
      }
    }
    assert(open.size() == 1 && "every change closes inside its paragraph");
    return std::move(open.front().text);
  }

  // Inside a change the raw text is kept as it is; elsewhere each run is collapsed but keeps one
  // space for white space at its edges, so that "Hello " and "world" read "Hello world".
  void append_run(std::string& out, const Token& run, Mode mode) {
    const std::string& raw = run.text;
    if (raw.empty()) return;
    // Run formats are ignored inside a change, whose own markers cover the whole text.
    // append_change collapses the joined runs at once, so spaces between them survive until then.
    if (mode != Mode::normal) {
      out += raw;
      return;
    }
    const std::string t = collapse_docx_whitespace(raw);
    // A run of white space alone still separates its neighbours, so it leaves one space.
    if (t.empty()) {
      out += ' ';
      return;
    }
    // Edge spaces go outside the markers, since Markdown does not take "~~ old ~~" as struck text:
    // a struck " old " gives " ~~old~~ ".
    if (starts_with_white_space(raw)) out += ' ';
    switch (run.format) {
      case RunFormat::struck:
        state_.has_tracked_changes = true;
        out += "~~" + text::replace_all(t, "~", "\\~") + "~~";
        break;
      case RunFormat::underlined:
        state_.has_tracked_changes = true;
        out += "**" + text::replace_all(t, "*", "\\*") + "**";
        break;
      case RunFormat::plain:
        out += t;
        break;
    }
    if (ends_with_white_space(raw)) out += ' ';
  }

  void append_change(std::string& out, const Open& change) {
    const std::string s = collapse_docx_whitespace(change.text);
    // A change holding only white space leaves no markers and no note, though walk has already set
    // the tracked-changes flag.
    if (s.empty()) return;
    if (change.mode == Mode::insertion) {
      out += "**" + text::replace_all(s, "*", "\\*") + "**";
      return;
    }
    const std::string e = text::replace_all(s, "~", "\\~");
    const std::string& author = change.start->text;
    if (!change.start->has_author || author.empty()) {
      out += "~~" + e + "~~";
      return;
    }
    // A deletion of "old" by "QA Team" gives "~~old~~[^del-qa-team]"; the note text itself is
    // written after the body from state_.notes.
    out += "~~" + e + "~~[^" + note_id(author) + "]";
  }

  const std::string& note_id(const std::string& author) {
    // Deletions by the same author share one note. The lookup uses the exact name, not the slug.
    if (const auto it = state_.note_id_by_author.find(author); it != state_.note_id_by_author.end()) return it->second;
    const std::string slug = note_slug(author);
    std::string id = "del-" + slug;
    // Different names can give one slug: after "QA Team", the author "qa_team" gets
    // "del-qa-team-2". The loop tests each candidate because a name such as "QA Team 2" may
    // already hold that id.
    for (std::size_t n = 2; state_.used_note_ids.contains(id); ++n) id = fmt::format("del-{}-{}", slug, n);
    state_.used_note_ids.insert(id);
    state_.notes.push_back({id, "Deletion by " + author});
    // The id is moved only here, after the set and the note list have taken their copies.
    return state_.note_id_by_author.emplace(author, std::move(id)).first->second;
  }

  std::string render_comment(const std::string& id) {
    if (state_.rendered_comment_ids.contains(id)) return {};
    const auto it = comments_.find(id);
    if (it == comments_.end()) return {};
    // Marked only once the comment is found; later references to the same id then give nothing.
    state_.rendered_comment_ids.insert(id);
    state_.has_tracked_changes = true;
    // Appended piece by piece: " " + std::string draws a false -Wrestrict from GCC 12 at -O3.
    std::string out(" ");
    out += comment_open;
    out += it->second.author;
    out += ": ";
    out += collapse_docx_whitespace(it->second.text);
    out += ']';
    return out;
  }

  const DocxBody& body_;
  const DocxComments& comments_;
  DocxRenderState state_;
};

}  // namespace

Result<DocxRenderedBody> render_parsed_body(const DocxBody& body, const DocxComments& comments) {
  // Shared by all blocks, so note ids stay unique and comments are not repeated between paragraphs
  // and tables.
  BodyRenderer renderer(body, comments);
  DocxRenderedBody out;
  for (const Block& block : body.blocks) {
    std::optional<std::string> text = std::holds_alternative<Paragraph>(block)
                                          ? renderer.paragraph_block(std::get<Paragraph>(block))
                                          : renderer.table_block(std::get<Table>(block));
    if (text) out.blocks.push_back(std::move(*text));
  }
  if (out.blocks.empty()) return fail("no text block in the document body");
  // Taken after the loop, when the notes of all blocks are in; the renderer must not be used
  // afterwards.
  out.state = std::move(renderer.state());
  return out;
}

}  // namespace vl::core::docx

namespace vl::core {

std::string collapse_docx_whitespace(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  // A space is owed, not written, until the next visible character. Leading white space is dropped
  // because the output is still empty, trailing because nothing follows: " a \n b " gives "a b".
  bool pending_space = false;
  for (std::size_t pos = 0; pos < input.size();) {
    const unsigned char byte = static_cast<unsigned char>(input[pos]);
    // Carriage returns and line feeds are white space either way, so line-end normalisation
    // changes nothing once runs of white space become one space.
    if (byte < 0x80) {
      const char c = static_cast<char>(byte);
      if (c == ' ' || (c >= '\t' && c <= '\r')) {
        pending_space = true;
      } else {
        if (pending_space && !out.empty()) out += ' ';
        pending_space = false;
        out += c;
      }
      ++pos;
      continue;
    }
    const text::Decoded d = text::decode_at(input, pos);
    if (d.valid && text::is_white_space(d.value)) {
      pending_space = true;
    } else {
      if (pending_space && !out.empty()) out += ' ';
      pending_space = false;
      // Copies the original bytes, so an invalid sequence passes through unchanged.
      out.append(input.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

}  // namespace vl::core
