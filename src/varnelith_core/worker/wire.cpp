// Encoding and bounded decoding of the conversion worker's messages.
#include "varnelith_core/worker/wire.hpp"

#include <cassert>
#include <cstring>
#include <limits>

namespace vl::core::worker {
namespace {

// Decoders accept only an exact match, so changing the order or width of fields calls for a new
// number. The reply version is written by encode_document; error, pages and whole-file answers
// carry none.
constexpr std::uint8_t request_version = 3;
constexpr std::uint8_t reply_version = 1;
// Upper bounds for bytes that are cast to enums. A value numbered above the one named here is
// refused, so an enumerator added after it must move the bound.
constexpr std::uint8_t largest_job_kind = static_cast<std::uint8_t>(JobKind::warm_up);
constexpr std::uint8_t largest_error_kind = static_cast<std::uint8_t>(ConversionErrorKind::unknown);

// Every number on the wire, frame lengths included, is a little-endian unsigned integer.
template <class U>
void append_le(std::string& out, U v) {
  // Lowest byte first, whatever the machine's own order: the 32-bit value 0x01020304 becomes 04 03
  // 02 01.
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i))));
}
template <class U>
U load_le(const char* bytes) {
  U v = 0;
  // The step through uint8_t stops a negative char from being sign-extended over the higher bytes,
  // and widening to U before the shift leaves room for shifts up to 56 bits.
  for (std::size_t i = 0; i < sizeof(U); ++i) v |= static_cast<U>(static_cast<std::uint8_t>(bytes[i])) << (8 * i);
  return v;
}

class Writer {
 public:
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u32(std::uint32_t v) { append_le(out_, v); }
  void u64(std::uint64_t v) { append_le(out_, v); }
  // Signed values travel as their two's complement bits, so -1 is sent as FF FF FF FF and
  // Reader::i32 casts it back.
  void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  // An eight-byte length precedes the raw bytes, so text may contain zero bytes and needs no
  // escaping: "abc" takes 11 bytes.
  void text(std::string_view s) {
    u64(s.size());
    out_.append(s);
  }
  void texts(const std::vector<std::string>& list) {
    u64(list.size());
    for (const auto& s : list) text(s);
  }
  // An absent value costs a single zero byte; a present one is a 1 followed by whatever write
  // appends.
  template <class T, class F>
  void optional(const std::optional<T>& v, F&& write) {
    u8(v ? 1 : 0);
    if (v) write(*v);
  }
  // Moves the buffer out, so this must be the last call on a writer.
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Every read checks what remains, so a length taken from the message cannot run past its end.
class Reader {
 public:
  // Keeps a view, not a copy: the payload must outlive the reader. Strings read from it are copied
  // out.
  explicit Reader(std::string_view data) : data_(data) {}

  bool u8(std::uint8_t& v) {
    if (pos_ >= data_.size()) return false;
    v = static_cast<std::uint8_t>(data_[pos_++]);
    return true;
  }
  bool u32(std::uint32_t& v) { return fixed(v); }
  bool u64(std::uint64_t& v) { return fixed(v); }
  bool i32(std::int32_t& v) {
    std::uint32_t u = 0;
    if (!u32(u)) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  bool i64(std::int64_t& v) {
    std::uint64_t u = 0;
    if (!u64(u)) return false;
    v = static_cast<std::int64_t>(u);
    return true;
  }
  bool boolean(bool& v) {
    std::uint8_t b = 0;
    // Bytes above 1 are refused rather than treated as true.
    if (!u8(b) || b > 1) return false;
    v = b == 1;
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t n = 0;
    // Compares with what remains instead of adding n to pos_, since a huge n would wrap the sum
    // round to a small number. Passing the test also makes the narrowing casts below lossless.
    if (!u64(n) || n > data_.size() - pos_) return false;
    s.assign(data_.substr(pos_, static_cast<std::size_t>(n)));
    pos_ += static_cast<std::size_t>(n);
    return true;
  }
  // A count of items each at least `smallest` bytes long: more than could fit is refused before
  // anything is allocated for them.
  bool count(std::uint64_t& n, std::size_t smallest) {
    // Dividing avoids the overflow that n * smallest could suffer. With 100 bytes left and items
    // of at least 49, two are allowed and three refused. smallest must not be zero.
    return u64(n) && n <= (data_.size() - pos_) / smallest;
  }
  bool texts(std::vector<std::string>& list) {
    std::uint64_t n = 0;
    // Even an empty string occupies its eight-byte length.
    if (!count(n, 8)) return false;
    list.resize(static_cast<std::size_t>(n));
    for (auto& s : list) {
      if (!text(s)) return false;
    }
    return true;
  }
  template <class T, class F>
  bool optional(std::optional<T>& v, F&& read) {
    bool present = false;
    if (!boolean(present)) return false;
    if (!present) {
      v.reset();
      return true;
    }
    // The value is created first and filled in place, so a failed read can leave it half filled;
    // callers drop the whole message on false.
    v.emplace();
    return read(*v);
  }
  bool kind(ConversionErrorKind& k) {
    std::uint8_t b = 0;
    if (!u8(b) || b > largest_error_kind) return false;
    k = static_cast<ConversionErrorKind>(b);
    return true;
  }
  bool at_end() const { return pos_ == data_.size(); }

 private:
  // Shared by the unsigned readers. On failure neither v nor the position changes.
  template <class U>
  bool fixed(U& v) {
    if (data_.size() - pos_ < sizeof(U)) return false;
    v = load_le<U>(data_.data() + pos_);
    pos_ += sizeof(U);
    return true;
  }

  std::string_view data_;
  // Never passes data_.size(), which is why the subtractions above cannot wrap.
  std::size_t pos_ = 0;
};

// A page's two flags share one byte: 1 filter named by reference, 2 a stream that does not decode.
std::uint8_t page_flags(const PageContentStats& p) {
  // Both flags together give 3, the largest value read_page_flags accepts.
  return static_cast<std::uint8_t>((p.filter_by_reference ? 1 : 0) | (p.decode_failed ? 2 : 0));
}

bool read_page_flags(Reader& r, PageContentStats& p) {
  std::uint8_t flags = 0;
  if (!r.u8(flags) || flags > 3) return false;
  p.filter_by_reference = (flags & 1) != 0;
  p.decode_failed = (flags & 2) != 0;
  return true;
}

// read_report must take the fields in this same order. The number of page entries is sent
// separately from page_count, and the reader does not compare the two.
void write_report(Writer& w, const PdfPageReport& r) {
  w.u64(r.page_count);
  w.u64(r.repaired_streams);
  w.u64(r.pages.size());
  for (const auto& p : r.pages) {
    w.u64(p.text_chars);
    w.u64(p.content_bytes);
    w.u32(p.page_number);
    w.u8(page_flags(p));
  }
}

bool read_report(Reader& r, PdfPageReport& report) {
  std::uint64_t n = 0;
  // 21 is the fixed size of a page entry: two 8-byte numbers, a 4-byte page number and the flags
  // byte. This report sits inside a larger message, so the end is left for decode_document to
  // check.
  if (!r.u64(report.page_count) || !r.u64(report.repaired_streams) || !r.count(n, 21)) return false;
  report.pages.resize(static_cast<std::size_t>(n));
  for (auto& p : report.pages) {
    if (!r.u64(p.text_chars) || !r.u64(p.content_bytes) || !r.u32(p.page_number) || !read_page_flags(r, p)) {
      return false;
    }
  }
  return true;
}

// The numeric values of both enums go on the wire, counted from 0, so reordering or inserting
// enumerators changes the format.
enum class StatusTag : std::uint8_t { success, partial, failed };
enum class OutcomeTag : std::uint8_t { document, error, pages, whole_file_needed };

// Unlike write_report, this sends no text_chars from the page statistics, so read_range leaves
// that field as the page was constructed.
void write_range(Writer& w, const PdfPageRange& range) {
  w.u32(range.page_count);
  w.u32(range.first_page);
  w.u64(range.pages.size());
  for (const auto& p : range.pages) {
    w.text(p.text);
    w.text(p.layout_text);
    w.u8(p.layout_split ? 1 : 0);
    w.u64(p.stats.content_bytes);
    w.u32(p.stats.page_number);
    w.u8(page_flags(p.stats));
  }
}

// A range within its document: its pages, from its first page on, end by the document's last.
bool read_range(Reader& r, PdfPageRange& range) {
  std::uint64_t n = 0;
  // The smallest page takes 30 bytes: two empty texts at 8 each, the split byte, 8 for
  // content_bytes, 4 for the page number and 1 for flags.
  if (!r.u32(range.page_count) || !r.u32(range.first_page) || !r.count(n, 30)) return false;
  if (range.first_page == 0 || n == 0 || n > range.page_count - range.first_page + 1ull) return false;
  range.pages.resize(static_cast<std::size_t>(n));
  for (auto& p : range.pages) {
    if (!r.text(p.text) || !r.text(p.layout_text) || !r.boolean(p.layout_split) || !r.u64(p.stats.content_bytes) ||
        !r.u32(p.stats.page_number) || !read_page_flags(r, p.stats)) {
      return false;
    }
  }
  // A range is the last thing in its answer, so leftover bytes mean a malformed message.
  return r.at_end();
}

}  // namespace

// The field order here is the format: decode_request reads the same sequence, and both must change
// together. options.clock is not sent; a timestamp takes its place.
std::string encode_request(const std::filesystem::path& path, const ConversionOptions& options,
                           const std::optional<std::string>& timestamp, const JobShape& shape) {
  Writer w;
  w.u8(request_version);
  w.u8(static_cast<std::uint8_t>(shape.kind));
  w.u32(shape.split_above);
  w.u32(shape.range_pages);
  w.u32(shape.first_page);
  w.u32(shape.last_page);
  w.text(path.native());
  w.text(options.output_profile);
  auto text = [&](const std::string& s) { w.text(s); };
  w.optional(options.file_id, text);
  w.optional(options.author_id, text);
  w.optional(options.file_version, [&](std::int32_t v) { w.i32(v); });
  w.optional(options.content_hash, text);
  w.optional(timestamp, text);
  return w.take();
}

Result<WorkerRequest> decode_request(std::string_view payload) {
  Reader r(payload);
  WorkerRequest req;
  std::uint8_t version = 0;
  std::uint8_t kind = 0;
  std::string path;
  std::optional<std::string> timestamp;
  auto text = [&](std::string& s) { return r.text(s); };
  JobShape& shape = req.shape;
  // The && chain fixes the reading order and stops at the first failure, so nothing after a wrong
  // version byte is interpreted. r.at_end() comes last to refuse trailing bytes.
  const bool ok = r.u8(version) && version == request_version && r.u8(kind) && kind <= largest_job_kind &&
                  r.u32(shape.split_above) && r.u32(shape.range_pages) && r.u32(shape.first_page) &&
                  r.u32(shape.last_page) && r.text(path) &&
                  r.text(req.options.output_profile) && r.optional(req.options.file_id, text) &&
                  r.optional(req.options.author_id, text) &&
                  r.optional(req.options.file_version, [&](std::int32_t& v) { return r.i32(v); }) &&
                  r.optional(req.options.content_hash, text) && r.optional(timestamp, text) && r.at_end();
  shape.kind = static_cast<JobKind>(kind);
  // Only page_range jobs have their bounds checked: pages 3 to 3 pass, while 0 to 3 and 3 to 2 are
  // refused. The result counts only together with ok, before req is used.
  const bool range_ok = shape.kind != JobKind::page_range ||
                        (shape.first_page > 0 && shape.first_page <= shape.last_page);
  if (!ok || !range_ok) return fail("Failed to read a conversion worker request: malformed message");
  req.path = std::filesystem::path(std::move(path));
  // The fixed text is returned on every call, so all times taken from this clock agree. Without a
  // timestamp the clock keeps its default.
  if (timestamp) req.options.clock = [t = std::move(*timestamp)] { return t; };
  return req;
}

// Common fields come first and the status last, because what follows the status tag depends on
// which alternative is held. decode_document mirrors this order.
std::string encode_document(const ConvertedDocument& doc) {
  Writer w;
  w.u8(reply_version);
  w.text(doc.markdown);
  w.u64(doc.sections.size());
  for (const auto& s : doc.sections) {
    w.text(s.section_id);
    w.text(s.file_id);
    w.text(s.author_id);
    w.text(s.section_hash);
    w.optional(s.file_version, [&](std::int32_t v) { w.i32(v); });
    w.i32(s.section_index);
    w.i32(s.char_start);
    w.i32(s.char_end);
    w.i32(s.token_estimate);
  }
  w.u64(doc.redactions.size());
  for (const auto& e : doc.redactions) {
    w.text(e.original);
    w.text(e.replacement);
    w.text(e.rule_id);
    w.i64(e.offset);
  }
  w.optional(doc.issue_code, [&](const std::string& s) { w.text(s); });
  auto report = [&](const PdfPageReport& r) { write_report(w, r); };
  if (const auto* s = std::get_if<ConversionSuccess>(&doc.status)) {
    w.u8(static_cast<std::uint8_t>(StatusTag::success));
    w.text(s->content);
    w.texts(s->warnings);
    w.optional(s->page_report, report);
  } else if (const auto* p = std::get_if<ConversionPartial>(&doc.status)) {
    w.u8(static_cast<std::uint8_t>(StatusTag::partial));
    w.text(p->content);
    w.texts(p->warnings);
    w.text(p->reason);
    w.optional(p->page_report, report);
    w.u8(static_cast<std::uint8_t>(p->kind));
  } else {
    // Relies on the status having just these three alternatives; with any other, std::get would
    // throw.
    const auto& f = std::get<ConversionFailed>(doc.status);
    w.u8(static_cast<std::uint8_t>(StatusTag::failed));
    w.text(f.message);
    w.texts(f.warnings);
    w.u8(static_cast<std::uint8_t>(f.kind));
  }
  return w.take();
}

Result<ConvertedDocument> decode_document(std::string_view payload) {
  Reader r(payload);
  ConvertedDocument doc;
  auto bad = [] { return fail("Failed to read a conversion worker reply: malformed message"); };
  std::uint8_t version = 0;
  std::uint64_t n = 0;
  // The smallest section is 49 bytes: four empty texts (32), an absent file_version (1) and four
  // 32-bit integers (16). The count is checked against that before the resize.
  if (!r.u8(version) || version != reply_version || !r.text(doc.markdown) || !r.count(n, 49)) return bad();
  doc.sections.resize(static_cast<std::size_t>(n));
  for (auto& s : doc.sections) {
    if (!r.text(s.section_id) || !r.text(s.file_id) || !r.text(s.author_id) || !r.text(s.section_hash) ||
        !r.optional(s.file_version, [&](std::int32_t& v) { return r.i32(v); }) || !r.i32(s.section_index) ||
        !r.i32(s.char_start) || !r.i32(s.char_end) || !r.i32(s.token_estimate)) {
      return bad();
    }
  }
  // Three empty texts and a 64-bit offset make 32 bytes.
  if (!r.count(n, 32)) return bad();
  doc.redactions.resize(static_cast<std::size_t>(n));
  for (auto& e : doc.redactions) {
    if (!r.text(e.original) || !r.text(e.replacement) || !r.text(e.rule_id) || !r.i64(e.offset)) return bad();
  }
  if (!r.optional(doc.issue_code, [&](std::string& s) { return r.text(s); })) return bad();
  std::uint8_t tag = 0;
  if (!r.u8(tag)) return bad();
  auto report = [&](PdfPageReport& rep) { return read_report(r, rep); };
  // Each case fills a local alternative and moves it into doc.status only once every field has
  // been read. An unknown tag is refused, since its layout cannot be known.
  switch (tag) {
    case static_cast<std::uint8_t>(StatusTag::success): {
      ConversionSuccess s;
      if (!r.text(s.content) || !r.texts(s.warnings) || !r.optional(s.page_report, report)) return bad();
      doc.status = std::move(s);
      break;
    }
    case static_cast<std::uint8_t>(StatusTag::partial): {
      ConversionPartial p;
      if (!r.text(p.content) || !r.texts(p.warnings) || !r.text(p.reason) || !r.optional(p.page_report, report) ||
          !r.kind(p.kind)) {
        return bad();
      }
      doc.status = std::move(p);
      break;
    }
    case static_cast<std::uint8_t>(StatusTag::failed): {
      ConversionFailed f;
      if (!r.text(f.message) || !r.texts(f.warnings) || !r.kind(f.kind)) return bad();
      doc.status = std::move(f);
      break;
    }
    default:
      return bad();
  }
  if (!r.at_end()) return bad();
  return doc;
}

namespace {

// Puts the outcome tag in front of the body. A document therefore starts 00 01, tag then reply
// version, while an error with the text "ab" is 11 bytes: tag, eight-byte length and two
// characters.
std::string encode_outcome(const Result<ConvertedDocument>& outcome) {
  if (outcome.ok()) {
    // The count-and-character constructor is needed because the document tag is zero, which a C
    // string would treat as its end.
    std::string out(1, static_cast<char>(OutcomeTag::document));
    out += encode_document(*outcome);
    return out;
  }
  Writer w;
  w.u8(static_cast<std::uint8_t>(OutcomeTag::error));
  w.text(outcome.error().text);
  return w.take();
}

}  // namespace

std::string encode_answer(const WorkerAnswer& answer) {
  switch (answer.kind) {
    case WorkerAnswer::Kind::outcome:
      return encode_outcome(answer.outcome);
    case WorkerAnswer::Kind::pages: {
      Writer w;
      w.u8(static_cast<std::uint8_t>(OutcomeTag::pages));
      write_range(w, answer.range);
      return w.take();
    }
    case WorkerAnswer::Kind::whole_file_needed:
      break;
  }
  // This answer is its tag alone, a single byte 3; decode_answer refuses it if anything follows.
  return std::string(1, static_cast<char>(OutcomeTag::whole_file_needed));
}

Result<WorkerAnswer> decode_answer(std::string_view payload) {
  auto bad = [] { return fail("Failed to read a conversion worker reply: malformed message"); };
  // Must come before front(), which is undefined on an empty view.
  if (payload.empty()) return bad();
  const auto tag = static_cast<std::uint8_t>(payload.front());
  if (tag == static_cast<std::uint8_t>(OutcomeTag::document)) {
    // The tag is stripped because decode_document expects its version byte first. It checks for
    // trailing bytes itself, so no end check is needed here.
    VL_TRY(ConvertedDocument doc, decode_document(payload.substr(1)));
    return WorkerAnswer::of(std::move(doc));
  }
  Reader r(payload.substr(1));
  switch (tag) {
    case static_cast<std::uint8_t>(OutcomeTag::error): {
      std::string text;
      if (!r.text(text) || !r.at_end()) return bad();
      // A conversion error that arrives intact is a successful decode: the answer is good and the
      // failure lies in its outcome. bad() is kept for messages that cannot be read.
      return WorkerAnswer::of(Result<ConvertedDocument>(fail_text(std::move(text))));
    }
    case static_cast<std::uint8_t>(OutcomeTag::pages): {
      PdfPageRange range;
      if (!read_range(r, range)) return bad();
      return WorkerAnswer::of(std::move(range));
    }
    case static_cast<std::uint8_t>(OutcomeTag::whole_file_needed):
      if (!r.at_end()) return bad();
      return WorkerAnswer::whole_file_needed();
    default:
      return bad();
  }
}

// Gives the same bytes as encode_answer does for an outcome, which lets decode_reply go through
// decode_answer.
std::string encode_reply(const Result<ConvertedDocument>& outcome) { return encode_outcome(outcome); }

// The outer Result tells whether the message could be read, the inner one whether the conversion
// succeeded; callers must check both. Well-formed answers of the other kinds are refused, as they
// hold no outcome.
Result<Result<ConvertedDocument>> decode_reply(std::string_view payload) {
  VL_TRY(WorkerAnswer answer, decode_answer(payload));
  if (answer.kind != WorkerAnswer::Kind::outcome) return fail("Failed to read a conversion worker reply: malformed message");
  return std::move(answer.outcome);
}

std::string frame(std::string_view payload) {
  // A precondition for callers: the length field has 32 bits, and assert does nothing when NDEBUG
  // is defined.
  assert(payload.size() <= std::numeric_limits<std::uint32_t>::max() && "frame payload too large");
  std::string out;
  out.reserve(frame_header_bytes + payload.size());
  // The length counts the payload without the header, so "abc" is framed as 03 00 00 00 61 62 63.
  append_le(out, static_cast<std::uint32_t>(payload.size()));
  out.append(payload);
  return out;
}

std::uint32_t frame_length(std::string_view header) {
  assert(header.size() >= frame_header_bytes && "short frame header");
  // Reads just the first four bytes, so header may be a longer buffer that already holds part of
  // the payload.
  return load_le<std::uint32_t>(header.data());
}

}  // namespace vl::core::worker
