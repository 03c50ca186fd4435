// word/document.xml to DocxBody and word/comments.xml to the comment table, in one pass of the
// pull reader each. The parts must be well-formed namespace-aware XML without a document type
// declaration, as a tree parser would demand. Content in other namespaces (drawings, math,
// markup-compatibility wrappers) gives no text, except the text boxes (w:txbxContent) inside a
// paragraph's drawings and VML shapes: their paragraphs and tables become blocks of their own
// after the block that holds them.
#include "varnelith_core/docx/docx_internal.hpp"

#include <cassert>
#include <iterator>

#include "utils/text.hpp"
#include "utils/xml_reader.hpp"

namespace vl::core::docx {

namespace {

using utils::XmlEventKind;
using utils::XmlReader;

enum class Ns : std::uint8_t { wordml, none, foreign };

bool is_xml_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_xml_space_only(std::string_view s) {
  for (const char c : s) {
    if (!is_xml_space(c)) return false;
  }
  return true;
}

// The pull reader with the checks of a tree parser on top: one root element; only white space,
// comments and instructions outside it; every end tag matched and every element closed; every
// prefix bound; every reference in text and attribute values resolvable.
class StrictReader {
 public:
  StrictReader(std::string_view xml, std::uint32_t max_depth) : reader_(xml, {.max_depth = max_depth}) {}

  Result<XmlEventKind> next() {
    const std::size_t open_before = reader_.depth();
    VL_TRY(const XmlEventKind kind, reader_.next());
    switch (kind) {
      case XmlEventKind::start_element:
      case XmlEventKind::empty_element:
        if (open_before == 0) {
          if (root_seen_) return fail("a second root element <{}> at offset {}", reader_.name(), reader_.offset());
          root_seen_ = true;
        }
        VL_TRY_VOID(check_tag());
        break;
      case XmlEventKind::end_element:
        if (open_before == 0) return fail("end tag </{}> without a start tag at offset {}", reader_.name(), reader_.offset());
        break;
      case XmlEventKind::text:
        if (reader_.depth() == 0 && !is_xml_space_only(reader_.raw_text())) {
          return fail("text outside the root element at offset {}", reader_.offset());
        }
        VL_TRY_VOID(decode_text());
        break;
      case XmlEventKind::cdata:
        if (reader_.depth() == 0) return fail("CDATA outside the root element at offset {}", reader_.offset());
        text_ = reader_.raw_text();
        break;
      case XmlEventKind::end_of_input:
        if (reader_.depth() != 0) return fail("the part ends inside an element");
        if (!root_seen_) return fail("no root element");
        break;
      case XmlEventKind::comment:
      case XmlEventKind::processing_instruction:
      case XmlEventKind::declaration:
      case XmlEventKind::doctype:
        break;
    }
    return kind;
  }

  // Of a start or empty element.
  Ns element_namespace() const {
    const auto uri = reader_.namespace_uri(reader_.prefix());
    if (!uri) return Ns::none;
    return is_wordml_namespace(*uri) ? Ns::wordml : Ns::foreign;
  }
  bool in_namespace(std::string_view wanted) const {
    const auto uri = reader_.namespace_uri(reader_.prefix());
    return uri && *uri == wanted;
  }
  std::string_view local_name() const { return reader_.local_name(); }
  std::size_t depth() const { return reader_.depth(); }

  // The attribute of this local name in the WordprocessingML namespace, else the one of that
  // name without a namespace.
  std::optional<std::string> attribute(std::string_view local) const {
    const utils::XmlAttribute* plain = nullptr;
    for (const auto& a : reader_.attributes()) {
      const std::string_view prefix = utils::xml_prefix(a.name);
      if (prefix.empty()) {
        if (!plain && a.name == local) plain = &a;
        continue;
      }
      if (utils::xml_local_name(a.name) != local || prefix == "xmlns") continue;
      const auto uri = reader_.namespace_uri(prefix);
      if (uri && is_wordml_namespace(*uri)) return decode(a.raw_value);
    }
    if (plain) return decode(plain->raw_value);
    return std::nullopt;
  }

  // Character data of the last text or CDATA event, references resolved.
  std::string_view text() const { return text_; }

 private:
  // Values were checked to decode when their tag was read.
  static std::string decode(std::string_view raw) {
    if (raw.find('&') == std::string_view::npos) return std::string(raw);
    return utils::decode_xml_text(raw).value_or(std::string(raw));
  }

  Result<void> check_tag() const {
    const std::string_view prefix = reader_.prefix();
    if (!prefix.empty() && !reader_.namespace_uri(prefix)) {
      return fail("unbound prefix {} on <{}> at offset {}", prefix, reader_.name(), reader_.offset());
    }
    for (const auto& a : reader_.attributes()) {
      const std::string_view attribute_prefix = utils::xml_prefix(a.name);
      if (!attribute_prefix.empty() && attribute_prefix != "xmlns" && !reader_.namespace_uri(attribute_prefix)) {
        return fail("unbound prefix {} on attribute {} at offset {}", attribute_prefix, a.name, reader_.offset());
      }
      if (a.raw_value.find('&') != std::string_view::npos && !utils::decode_xml_text(a.raw_value)) {
        return fail("unresolvable reference in attribute {} at offset {}", a.name, reader_.offset());
      }
    }
    return Ok{};
  }

  Result<void> decode_text() {
    const std::string_view raw = reader_.raw_text();
    if (raw.find('&') == std::string_view::npos) {
      text_ = raw;
      return Ok{};
    }
    auto decoded = utils::decode_xml_text(raw);
    if (!decoded) return fail("unresolvable reference in text at offset {}", reader_.offset());
    decoded_ = std::move(*decoded);
    text_ = decoded_;
    return Ok{};
  }

  XmlReader reader_;
  bool root_seen_ = false;
  std::string decoded_;
  std::string_view text_;
};

bool is_falsy_on_off(const std::optional<std::string>& v) { return v && (*v == "0" || *v == "false" || *v == "off"); }

// What an open element is to the body reading.
enum class Role : std::uint8_t {
  search,          // before the body: the first w:body in document order is looked for
  skip,            // not looked into
  blocks,          // the body, or a content control or custom XML wrapper between blocks
  block_sdt,       // a content control between blocks: its first sdtContent holds blocks
  table,           // a table, or a wrapper between its rows
  table_sdt,
  row,             // a row, or a wrapper between its cells
  row_sdt,
  cell,            // a cell, or a wrapper between its paragraphs
  cell_sdt,
  walk,            // the paragraph and every element the inline walk descends into
  walk_sdt,        // a content control in the walk: its first sdtContent is walked
  change,          // a tracked insertion or deletion, walked
  hidden,          // in a paragraph but outside the walk: read for styles and plain text only
  run,             // a walked run
  run_properties,  // the first rPr of a walked run
  run_inner,       // anything else inside a walked run
  text,            // t or delText
  drawing,         // a drawing, shape or other foreign content in a paragraph: searched for text boxes
  alternate,       // mc:AlternateContent in a paragraph: its first form is searched, the others skipped
  box,             // w:txbxContent: holds blocks, as the body does
};

struct Frame {
  Role role = Role::skip;
  bool owner = false;      // the element that opened the paragraph, table, row, cell or body
  bool taken = false;      // content control: its sdtContent was taken; run: its rPr was taken
  bool in_run = false;     // inside a w:r element, where tab, br and cr stand for a space
  bool feeds_run = false;  // text: its characters belong to the walked run
};

class BodyParser {
 public:
  BodyParser(std::string_view xml, std::uint32_t max_depth) : reader_(xml, max_depth) {}

  Result<DocxBody> parse() {
    while (true) {
      VL_TRY(const XmlEventKind kind, reader_.next());
      switch (kind) {
        case XmlEventKind::start_element:
          start_element();
          break;
        case XmlEventKind::empty_element:
          start_element();
          end_element();
          break;
        case XmlEventKind::end_element:
          end_element();
          break;
        case XmlEventKind::text:
        case XmlEventKind::cdata:
          character_data(reader_.text());
          break;
        case XmlEventKind::end_of_input:
          if (!body_found_) return fail("no body element");
          return std::move(body_);
        default:
          break;
      }
    }
  }

 private:
  static constexpr std::size_t no_run = static_cast<std::size_t>(-1);

  Frame& top() { return stack_.back(); }
  void push(Role role, bool owner = false) {
    const Frame& parent = stack_.back();
    stack_.push_back({role, owner, false, parent.in_run, parent.feeds_run});
  }

  bool in_paragraph_roles(Role r) const {
    switch (r) {
      case Role::walk:
      case Role::walk_sdt:
      case Role::change:
      case Role::hidden:
      case Role::run:
      case Role::run_properties:
      case Role::run_inner:
      case Role::text:
        return true;
      default:
        return false;
    }
  }

  void start_element() {
    if (stack_.empty()) stack_.push_back({Role::search});
    const Role parent = stack_.back().role;
    if (parent == Role::skip) return push(Role::skip);
    const Ns ns = reader_.element_namespace();
    const std::string_view name = reader_.local_name();
    if (parent == Role::search) {
      if (!body_found_ && ns == Ns::wordml && name == "body") {
        body_found_ = true;
        return push(Role::blocks, true);
      }
      return push(body_found_ ? Role::skip : Role::search);
    }
    if (parent == Role::drawing || parent == Role::alternate || (ns == Ns::foreign && in_paragraph_roles(parent))) {
      return start_in_drawing(parent, ns == Ns::wordml && name == "txbxContent");
    }
    if (ns == Ns::foreign) return push(Role::skip);
    const bool word = ns == Ns::wordml;
    // Directly under the body and in the walk an element without a namespace counts by its name.
    const bool loose = word || ns == Ns::none;
    if (in_paragraph_roles(parent)) return start_in_paragraph(parent, word, loose, name);
    switch (parent) {
      case Role::blocks:
      case Role::box:
        if (loose && name == "p") return begin_paragraph(false);
        if (loose && name == "tbl") {
          table_ = Table{};
          return push(Role::table, true);
        }
        if (loose && name == "sdt") return push(Role::block_sdt);
        if (loose && name == "customXml") return push(Role::blocks);
        return push(Role::skip);
      case Role::block_sdt: return take_sdt_content(word, name, Role::blocks);
      case Role::table:
        if (word && name == "tr") {
          table_.rows.emplace_back();
          return push(Role::row, true);
        }
        if (word && name == "sdt") return push(Role::table_sdt);
        if (word && name == "customXml") return push(Role::table);
        return push(Role::skip);
      case Role::table_sdt: return take_sdt_content(word, name, Role::table);
      case Role::row:
        if (word && name == "tc") {
          table_.rows.back().cells.emplace_back();
          return push(Role::cell, true);
        }
        if (word && name == "sdt") return push(Role::row_sdt);
        if (word && name == "customXml") return push(Role::row);
        return push(Role::skip);
      case Role::row_sdt: return take_sdt_content(word, name, Role::row);
      case Role::cell:
        if (word && name == "p") return begin_paragraph(true);
        if (word && name == "sdt") return push(Role::cell_sdt);
        if (word && name == "customXml") return push(Role::cell);
        return push(Role::skip);  // nested tables are not read
      case Role::cell_sdt: return take_sdt_content(word, name, Role::cell);
      default:
        return push(Role::skip);
    }
  }

  // Word writes a text box twice, as a drawing and as its VML fallback, inside one
  // AlternateContent: only the first form is read, so its text comes once.
  void start_in_drawing(Role parent, bool text_box) {
    if (parent == Role::alternate) {
      if (top().taken) return push(Role::skip);
      top().taken = true;
    }
    if (text_box) return begin_text_box();
    push(reader_.in_namespace(markup_compatibility_namespace) && reader_.local_name() == "AlternateContent"
             ? Role::alternate
             : Role::drawing);
  }

  // The text box's blocks are read as a body of their own, with the reading state of the block
  // that holds it set aside, and join the blocks when that block ends.
  void begin_text_box() {
    outer_.push_back({std::move(body_), std::move(paragraph_), std::move(table_), std::move(pending_boxes_),
                      paragraph_in_cell_, style_seen_, numbering_seen_, active_run_, run_struck_,
                      run_underline_seen_, run_underlined_});
    body_ = DocxBody{};
    paragraph_ = Paragraph{};
    table_ = Table{};
    pending_boxes_.clear();
    paragraph_in_cell_ = false;
    active_run_ = no_run;
    push(Role::box, true);
    top().in_run = false;
    top().feeds_run = false;
  }

  void end_text_box() {
    DocxBody box = std::move(body_);
    OuterBlock& outer = outer_.back();
    body_ = std::move(outer.body);
    paragraph_ = std::move(outer.paragraph);
    table_ = std::move(outer.table);
    pending_boxes_ = std::move(outer.pending_boxes);
    paragraph_in_cell_ = outer.paragraph_in_cell;
    style_seen_ = outer.style_seen;
    numbering_seen_ = outer.numbering_seen;
    active_run_ = outer.active_run;
    run_struck_ = outer.run_struck;
    run_underline_seen_ = outer.run_underline_seen;
    run_underlined_ = outer.run_underlined;
    outer_.pop_back();
    if (!box.blocks.empty()) pending_boxes_.push_back(std::move(box));
  }

  // The blocks of the text boxes met in the block that just ended, after it.
  void append_pending_boxes() {
    for (DocxBody& box : pending_boxes_) {
      const std::size_t offset = body_.tokens.size();
      const auto shift = [offset](Paragraph& p) {
        p.first_token += offset;
        p.end_token += offset;
      };
      for (Block& block : box.blocks) {
        if (auto* paragraph = std::get_if<Paragraph>(&block)) {
          shift(*paragraph);
          continue;
        }
        for (TableRow& row : std::get<Table>(block).rows) {
          for (TableCell& cell : row.cells) {
            for (Paragraph& p : cell.paragraphs) shift(p);
          }
        }
      }
      body_.tokens.insert(body_.tokens.end(), std::make_move_iterator(box.tokens.begin()),
                          std::make_move_iterator(box.tokens.end()));
      body_.blocks.insert(body_.blocks.end(), std::make_move_iterator(box.blocks.begin()),
                          std::make_move_iterator(box.blocks.end()));
    }
    pending_boxes_.clear();
  }

  void take_sdt_content(bool word, std::string_view name, Role content_role) {
    if (word && name == "sdtContent" && !top().taken) {
      top().taken = true;
      return push(content_role);
    }
    push(Role::skip);
  }

  void begin_paragraph(bool in_cell) {
    paragraph_ = Paragraph{};
    paragraph_.first_token = body_.tokens.size();
    paragraph_in_cell_ = in_cell;
    style_seen_ = false;
    numbering_seen_ = false;
    push(Role::walk, true);
  }

  // `loose`: a WordprocessingML element or one without a namespace (the walk takes both).
  void start_in_paragraph(Role parent, bool word, bool loose, std::string_view name) {
    if (word) {
      // Only the first of each is consulted, wherever it stands in the paragraph.
      if (name == "pStyle" && !style_seen_) {
        style_seen_ = true;
        paragraph_.style = reader_.attribute("val");
      } else if (name == "numId" && !numbering_seen_) {
        numbering_seen_ = true;
        paragraph_.numbered = reader_.attribute("val").has_value();
      }
    }
    const bool text_element = word && (name == "t" || name == "delText");
    switch (parent) {
      case Role::walk:
      case Role::change:
        assert(loose && "foreign elements are skipped before the walk");
        (void)loose;
        if (name == "r") {
          body_.tokens.push_back({TokenKind::run});
          active_run_ = body_.tokens.size() - 1;
          run_struck_ = false;
          run_underline_seen_ = false;
          run_underlined_ = false;
          push(Role::run, true);
          top().in_run = true;
          return;
        }
        if (name == "ins") {
          body_.tokens.push_back({TokenKind::insertion_start});
          return push(Role::change, true);
        }
        if (name == "del") {
          Token token{TokenKind::deletion_start};
          if (auto author = reader_.attribute("author")) {
            token.has_author = true;
            token.text = std::move(*author);
          }
          body_.tokens.push_back(std::move(token));
          return push(Role::change, true);
        }
        if (name == "sdt") return push(Role::walk_sdt);
        if (name == "commentRangeEnd" || name == "commentReference") {
          if (auto id = reader_.attribute("id")) body_.tokens.push_back({TokenKind::comment, RunFormat::plain, false, std::move(*id)});
          return push(Role::hidden);
        }
        if (name == "commentRangeStart") return push(Role::hidden);
        if (text_element) return push_text(false);
        return push(Role::walk);
      case Role::walk_sdt:
        if (word && name == "sdtContent" && !top().taken) {
          top().taken = true;
          return push(Role::walk);
        }
        break;
      case Role::run:
        if (word && name == "rPr" && !top().taken) {
          top().taken = true;
          return push(Role::run_properties);
        }
        [[fallthrough]];
      case Role::run_inner:
        if (text_element) return push_text(true);
        if (word && is_space_element(name)) append_text(" ", true);
        return push(Role::run_inner);
      case Role::run_properties:
        if (word && (name == "strike" || name == "dstrike")) {
          if (!is_falsy_on_off(reader_.attribute("val"))) run_struck_ = true;
        } else if (word && name == "u" && !run_underline_seen_) {
          run_underline_seen_ = true;
          const std::string value = reader_.attribute("val").value_or("single");
          run_underlined_ = value != "0" && value != "false" && value != "none";
        }
        if (text_element) return push_text(true);
        return push(Role::run_inner);
      case Role::text:
        return push(Role::text);
      default:
        break;
    }
    // Outside the walk: styles and plain text only.
    if (text_element) return push_text(false);
    push(Role::hidden);
    if (word && name == "r") top().in_run = true;
    if (word && top().in_run && is_space_element(name)) append_text(" ", false);
  }

  static bool is_space_element(std::string_view name) { return name == "tab" || name == "br" || name == "cr"; }

  void push_text(bool feeds_run) {
    push(Role::text);
    top().feeds_run = feeds_run;
  }

  void append_text(std::string_view text, bool feeds_run) {
    if (feeds_run && active_run_ != no_run) body_.tokens[active_run_].text += text;
    if (paragraph_in_cell_) paragraph_.plain_text += text;
  }

  void character_data(std::string_view text) {
    if (stack_.empty() || top().role != Role::text) return;
    append_text(text, top().feeds_run);
  }

  void end_element() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    if (!frame.owner) return;
    switch (frame.role) {
      case Role::blocks:
        break;  // the body: what follows it is skipped
      case Role::run: {
        Token& run = body_.tokens[active_run_];
        run.format = run_struck_ ? RunFormat::struck : run_underlined_ ? RunFormat::underlined : RunFormat::plain;
        active_run_ = no_run;
        break;
      }
      case Role::change:
        body_.tokens.push_back({TokenKind::change_end});
        break;
      case Role::walk:
        paragraph_.end_token = body_.tokens.size();
        if (paragraph_in_cell_) {
          table_.rows.back().cells.back().paragraphs.push_back(std::move(paragraph_));
        } else {
          paragraph_.plain_text.clear();
          body_.blocks.emplace_back(std::move(paragraph_));
          append_pending_boxes();
        }
        paragraph_in_cell_ = false;
        break;
      case Role::table:
        body_.blocks.emplace_back(std::move(table_));
        table_ = Table{};
        append_pending_boxes();
        break;
      case Role::box:
        end_text_box();
        break;
      default:
        break;
    }
  }

  // The reading state of a block that holds a text box, set aside while the box is read.
  struct OuterBlock {
    DocxBody body;
    Paragraph paragraph;
    Table table;
    std::vector<DocxBody> pending_boxes;
    bool paragraph_in_cell = false;
    bool style_seen = false;
    bool numbering_seen = false;
    std::size_t active_run = no_run;
    bool run_struck = false;
    bool run_underline_seen = false;
    bool run_underlined = false;
  };

  StrictReader reader_;
  std::vector<Frame> stack_;
  std::vector<OuterBlock> outer_;
  std::vector<DocxBody> pending_boxes_;  // text boxes of the block being read, in order
  DocxBody body_;
  bool body_found_ = false;
  Paragraph paragraph_;
  bool paragraph_in_cell_ = false;
  bool style_seen_ = false;
  bool numbering_seen_ = false;
  Table table_;
  std::size_t active_run_ = no_run;
  bool run_struck_ = false;
  bool run_underline_seen_ = false;
  bool run_underlined_ = false;
};

}  // namespace

Result<DocxBody> parse_docx_body(std::string_view document_xml, std::uint32_t max_xml_depth) {
  return BodyParser(document_xml, max_xml_depth).parse();
}

}  // namespace vl::core::docx

namespace vl::core {

DocxComments read_docx_comments(std::string_view comments_xml, std::uint32_t max_xml_depth) {
  using docx::Ns;
  docx::StrictReader reader(comments_xml, max_xml_depth);
  DocxComments comments;
  // The open comment and its outermost open paragraph, by the depth they opened at (0: none).
  std::size_t comment_depth = 0;
  std::size_t paragraph_depth = 0;
  std::optional<std::string> id;
  std::string author;
  std::string all_text;
  std::string paragraph_text;
  std::vector<std::string> paragraphs;
  while (true) {
    auto kind = reader.next();
    if (!kind.ok()) return {};
    switch (*kind) {
      case utils::XmlEventKind::start_element:
      case utils::XmlEventKind::empty_element: {
        const bool word = reader.element_namespace() == Ns::wordml;
        const bool empty = *kind == utils::XmlEventKind::empty_element;
        // An empty element closes at once: it holds no text, so only an empty comment counts.
        if (comment_depth == 0 && word && reader.local_name() == "comment") {
          id = reader.attribute("id");
          author = reader.attribute("author").value_or("Unknown");
          all_text.clear();
          paragraphs.clear();
          if (empty) {
            if (id) comments[*id] = {author, ""};
          } else {
            comment_depth = reader.depth();
          }
        } else if (comment_depth != 0 && paragraph_depth == 0 && word && reader.local_name() == "p" && !empty) {
          paragraph_depth = reader.depth();
          paragraph_text.clear();
        }
        break;
      }
      case utils::XmlEventKind::end_element:
        if (paragraph_depth != 0 && reader.depth() + 1 == paragraph_depth) {
          paragraph_depth = 0;
          std::string collapsed = collapse_docx_whitespace(paragraph_text);
          if (!collapsed.empty()) paragraphs.push_back(std::move(collapsed));
        } else if (comment_depth != 0 && reader.depth() + 1 == comment_depth) {
          comment_depth = 0;
          if (!id) break;
          std::string text;
          for (const auto& p : paragraphs) {
            if (!text.empty()) text += ' ';
            text += p;
          }
          if (paragraphs.empty()) text = collapse_docx_whitespace(all_text);
          comments[*id] = {author, std::move(text)};
        }
        break;
      case utils::XmlEventKind::text:
      case utils::XmlEventKind::cdata:
        if (comment_depth != 0) all_text += reader.text();
        if (paragraph_depth != 0) paragraph_text += reader.text();
        break;
      case utils::XmlEventKind::end_of_input:
        return comments;
      default:
        break;
    }
  }
}

Result<DocxRenderedBody> render_docx_body(std::string_view document_xml, const DocxComments& comments,
                                          std::uint32_t max_xml_depth) {
  VL_TRY(const docx::DocxBody body, docx::parse_docx_body(document_xml, max_xml_depth));
  return docx::render_parsed_body(body, comments);
}

}  // namespace vl::core
