// The conversion worker's messages: every document survives the trip, and no malformed message is read.
#include <gtest/gtest.h>

#include "varnelith_core/worker/wire.hpp"

namespace wire = vl::core::worker;
using namespace vl::core;

namespace {

// Gives one document per outcome: success, two partials (one with a page report, one without) and
// a failure. The order matters: tests below take index 0 for the success with its report and index
// 3 for the failure.
std::vector<ConvertedDocument> samples() {
  // The two pages carry opposite flags, so swapping the two booleans on the wire would show. 1 <<
  // 40 does not fit in 32 bits, so a narrowed byte count would come back changed.
  PdfPageReport report{{{.text_chars = 5, .content_bytes = 9, .page_number = 1, .filter_by_reference = true, .decode_failed = false},
                        {.text_chars = 0, .content_bytes = 1ull << 40, .page_number = 2, .filter_by_reference = false, .decode_failed = true}},
                       2,
                       7};
  ConvertedDocument ok;
  ok.markdown = "body \xE2\x80\x94 text";
  // One section has a file version and the other has none, so both states of the optional make the
  // trip.
  ok.sections = {SectionRecord{"f:0", "f", "a", "hash", 3, 0, 0, 12, 4}, SectionRecord{"g:0", "g", "b", "h", std::nullopt, 0, 0, 1, 1}};
  ok.redactions = {RedactionEntry{"x", "y", "rule", -5}};
  ok.status = ConversionSuccess{ok.markdown, {}, report};
  ConvertedDocument partial;
  partial.markdown = "p";
  partial.issue_code = "partial_pdf";
  partial.status = ConversionPartial{"p", {"w1", "w2"}, "reason", report, ConversionErrorKind::empty_text_layer};
  ConvertedDocument fallback;
  // The explicit length 8 keeps the zero byte and what follows it; built from the bare literal,
  // the string would end at "nul".
  fallback.markdown = std::string("nul\0byte", 8);
  fallback.issue_code = "pdf_fallback_extraction";
  fallback.status = ConversionPartial{"c", {"w"}, "r", std::nullopt, ConversionErrorKind::pdf_extraction_failed};
  ConvertedDocument failed;
  failed.markdown = "# Conversion Failed\n";
  failed.issue_code = "pdf_extraction_failed";
  failed.status = ConversionFailed{"message", {}, ConversionErrorKind::unknown};
  return {ok, partial, fallback, failed};
}

// Equal encodings cover whatever the encoder writes, but a field it left out would be missing from
// both sides, so the main fields are also compared directly. The size assertion must precede the
// loop, which indexes both section lists by the same i.
void expect_same(const ConvertedDocument& a, const ConvertedDocument& b) {
  EXPECT_EQ(wire::encode_document(a), wire::encode_document(b));
  EXPECT_EQ(a.markdown, b.markdown);
  EXPECT_EQ(a.issue_code, b.issue_code);
  EXPECT_EQ(a.status.index(), b.status.index());
  ASSERT_EQ(a.sections.size(), b.sections.size());
  for (std::size_t i = 0; i < a.sections.size(); ++i) {
    EXPECT_EQ(a.sections[i].section_hash, b.sections[i].section_hash);
    EXPECT_EQ(a.sections[i].file_version, b.sections[i].file_version);
    EXPECT_EQ(a.sections[i].token_estimate, b.sections[i].token_estimate);
  }
}

}  // namespace

TEST(WorkerWire, DocumentsRoundTrip) {
  for (const auto& doc : samples()) {
    SCOPED_TRACE(doc.markdown);
    const auto decoded = wire::decode_document(wire::encode_document(doc));
    ASSERT_TRUE(decoded.ok()) << decoded.error().text;
    expect_same(doc, *decoded);
  }
  // Dereferenced without a check because the loop above has already asserted that this sample
  // decodes. The result is kept by value, as the report reference below points into it.
  const auto decoded = *wire::decode_document(wire::encode_document(samples()[0]));
  const auto& report = *std::get<ConversionSuccess>(decoded.status).page_report;
  EXPECT_EQ(report.repaired_streams, 7u);
  EXPECT_TRUE(report.pages[0].filter_by_reference);
  EXPECT_TRUE(report.pages[1].decode_failed);
  EXPECT_EQ(report.pages[1].content_bytes, 1ull << 40);
  EXPECT_EQ(decoded.redactions[0].offset, -5);
}

TEST(WorkerWire, MalformedRepliesAreRefused) {
  for (const auto& doc : samples()) {
    const std::string good = wire::encode_document(doc);
    // Each strict prefix, from the empty message up to one byte short, must fail, so a reply cut
    // off at a field boundary is refused too.
    for (std::size_t n = 0; n < good.size(); ++n) {
      EXPECT_FALSE(wire::decode_document(std::string_view(good).substr(0, n)).ok()) << n;
    }
    EXPECT_FALSE(wire::decode_document(good + "x").ok());
  }
  // A count far beyond what the message holds is refused before anything is allocated.
  std::string huge = wire::encode_document(samples()[3]);
  const std::size_t markdown_len = samples()[3].markdown.size();
  // Keeps one leading byte, the eight-byte length and the 20 bytes of markdown, 29 in all, then
  // puts a huge count where the next one is read. Nothing follows it, so no element could be
  // there.
  std::string lying = huge.substr(0, 1 + 8 + markdown_len) + std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8);
  EXPECT_FALSE(wire::decode_document(lying).ok());
  // An error kind outside the seven.
  std::string bad_kind = huge;
  // Relies on the error kind being the last byte of an encoded failure. Kinds run from 0 to 6, so
  // 7 is the first value out of range.
  bad_kind.back() = 7;
  EXPECT_FALSE(wire::decode_document(bad_kind).ok());
  EXPECT_EQ(wire::decode_document(bad_kind).error().text, "Failed to read a conversion worker reply: malformed message");
}

TEST(WorkerWire, RepliesCarryADocumentOrAnErrorText) {
  for (const auto& doc : samples()) {
    // The result is nested: the outer one tells whether the message could be read, the inner one
    // holds the worker's document or its error text. A reported conversion error is therefore a
    // successful decode.
    const auto decoded = wire::decode_reply(wire::encode_reply(doc));
    ASSERT_TRUE(decoded.ok());
    ASSERT_TRUE(decoded->ok());
    expect_same(doc, **decoded);
  }
  const std::string error = wire::encode_reply(vl::fail_text("failed to read x: gone"));
  const auto decoded = wire::decode_reply(error);
  ASSERT_TRUE(decoded.ok());
  ASSERT_FALSE(decoded->ok());
  EXPECT_EQ(decoded->error().text, "failed to read x: gone");
  for (std::size_t n = 0; n < error.size(); ++n) EXPECT_FALSE(wire::decode_reply(error.substr(0, n)).ok()) << n;
  EXPECT_FALSE(wire::decode_reply(error + "x").ok());
  std::string unknown = error;
  // The first byte tells a document reply from an error reply, and a value that is neither must be
  // refused.
  unknown[0] = 9;
  EXPECT_FALSE(wire::decode_reply(unknown).ok());
}

TEST(WorkerWire, RequestsRoundTrip) {
  ConversionOptions o;
  o.output_profile = "llm_full";
  o.file_id = "file";
  o.file_version = -3;
  o.content_hash = "abc";
  // The 0xFF byte is not valid UTF-8, so the path has to travel as raw bytes. The time is passed
  // as text beside the options and comes back through their clock, which stays unset when no time
  // is given.
  const auto decoded = wire::decode_request(wire::encode_request("/tmp/a b/\xFF.pdf", o, std::string("2025-01-02 03:04:05")));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->path, std::filesystem::path("/tmp/a b/\xFF.pdf"));
  EXPECT_EQ(decoded->options.file_id, "file");
  EXPECT_FALSE(decoded->options.author_id);
  EXPECT_EQ(decoded->options.file_version, -3);
  EXPECT_EQ(decoded->options.content_hash, "abc");
  EXPECT_EQ(conversion_timestamp(decoded->options), "2025-01-02 03:04:05");

  const std::string good = wire::encode_request("/a.pdf", ConversionOptions{}, std::nullopt);
  const auto no_time = wire::decode_request(good);
  ASSERT_TRUE(no_time.ok());
  EXPECT_FALSE(no_time->options.clock);
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_FALSE(wire::decode_request(good.substr(0, n)).ok()) << n;
  EXPECT_FALSE(wire::decode_request(good + "x").ok());
}

TEST(WorkerWire, AWarmUpNamesNoFileAndKindsBeyondItAreRefused) {
  const std::string warm = wire::encode_request({}, ConversionOptions{}, std::nullopt, {.kind = wire::JobKind::warm_up});
  const auto decoded = wire::decode_request(warm);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded->shape.kind, wire::JobKind::warm_up);
  EXPECT_TRUE(decoded->path.empty());
  std::string beyond = warm;
  // Takes the value just past warm_up, so a kind added after it would make this message valid and
  // this check fail.
  beyond[1] = static_cast<char>(static_cast<std::uint8_t>(wire::JobKind::warm_up) + 1);  // the kind follows the version
  EXPECT_FALSE(wire::decode_request(beyond).ok());
}

TEST(WorkerWire, Frames) {
  const std::string f = wire::frame("abc");
  // The header is four bytes, lowest first: length 3 becomes 03 00 00 00, then the three bytes of
  // text, hence 7. The header bytes 01 02 03 04 below read as 0x04030201, where a wrong byte order
  // would show.
  EXPECT_EQ(f, std::string("\x03\0\0\0abc", 7));
  EXPECT_EQ(wire::frame_length(f), 3u);
  EXPECT_EQ(wire::frame_length(std::string("\x01\x02\x03\x04", 4)), 0x04030201u);
}
