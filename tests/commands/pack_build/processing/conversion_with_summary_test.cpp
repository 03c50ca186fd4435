// Conversion with summary against a fake local AI server on 127.0.0.1: the summary block, the
// replies and flags that give none, conversion errors, and the attachment deadline.

#include <gtest/gtest.h>

#include "commands/pack_build/processing/conversion_route.hpp"
#include "fakes/fake_ollama.hpp"
#include "json/reader.hpp"
#include "commands/pack_fixture.hpp"

namespace vl::commands::build {
namespace {

using namespace std::chrono_literals;
using vl::test::FakeOllama;
using vl::test::Scratch;

// A constant time keeps two conversions of the same file comparable byte for byte, which the tests
// rely on when they set summarised markdown against plain markdown.
core::ConversionOptions fixed_clock() {
  core::ConversionOptions options;
  options.clock = [] { return std::string("2024-05-06 07:08:09"); };
  return options;
}

// Captures the address by value because the returned function outlives the parameter. Everything
// but the address stays at the default configuration.
core::LocalAiConfigSource ai_at(const std::string& base_url) {
  return [base_url] {
    auto config = core::local_ai_config_default();
    config.base_url = base_url;
    return config;
  };
}

// A text file of `chars` characters, "ü" and ASCII mixed, so the cut is by characters.
std::string long_text(std::size_t chars) {
  std::string text;
  // Every third character, starting with the first, takes two bytes. 5,000 characters hold 1,667
  // of them and so make 6,667 bytes, which sets a cut by bytes apart from a cut by characters.
  for (std::size_t k = 0; k < chars; ++k) text += (k % 3 == 0) ? "\xc3\xbc" : "w";
  return text;
}

TEST(ConversionWithSummary, EndsTheDocumentWithTheSummaryBlock) {
  Scratch s;
  FakeOllama server;
  // The argument is a JSON string literal with outer spaces, a newline and an escaped ü. The block
  // expected below has the text trimmed and the escape decoded.
  server.answer_summary(R"("  A short note about w and \u00fc.\n")");
  const auto file = s.file("notes.txt", long_text(5000));
  // The same file without a summary is the baseline: the summary may add text at the end but must
  // leave the document, status and issue code as they are.
  const auto plain = route_conversion(file, fixed_clock());
  ASSERT_TRUE(plain.ok()) << plain.error().text;

  const auto summarised = convert_local_file_with_summary(file, fixed_clock(), true, true, ai_at(server.base_url()));
  ASSERT_TRUE(summarised.ok()) << summarised.error().text;
  EXPECT_EQ(summarised->markdown,
            plain->markdown + "\n\n---\n\n**AI Summary**\n\nA short note about w and \xc3\xbc.");
  EXPECT_EQ(summarised->issue_code, plain->issue_code);
  EXPECT_EQ(core::conversion_status_code(summarised->status), core::conversion_status_code(plain->status));

  // The request carried the first 3,000 characters of the converted document, not of the file.
  const auto bodies = server.generate_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  const auto body = json::parse(bodies[0]);
  ASSERT_TRUE(body.ok());
  const std::string prompt = body->find("prompt")->as_string();
  const std::string expected_prompt =
      std::string(core::LOCAL_AI_SYSTEM_PROMPT) + "\n\n" + std::string(core::summary_input(plain->markdown));
  EXPECT_EQ(prompt, expected_prompt);
  // Makes sure the input really was long enough to be cut. Without this, the prompt comparison
  // would also hold for a document sent whole.
  EXPECT_LT(core::summary_input(plain->markdown).size(), plain->markdown.size());
}

// A summary that cannot be had is not an error: the caller gets the plain document, with no empty
// heading and no failure.
TEST(ConversionWithSummary, NoBlockWithoutAGoodSummary) {
  Scratch s;
  const auto file = s.file("notes.txt", "Some text.\n");
  const auto plain = route_conversion(file, fixed_clock());
  ASSERT_TRUE(plain.ok());
  FakeOllama server;
  struct Case {
    const char* name;
    FakeOllama::Reply reply;
  };
  // Three ways for a server that answers to give no summary: an HTTP error, a response that is
  // empty once trimmed, and a body that is not JSON.
  const Case replies[] = {
      {"404", {404, "model not found"}},
      {"blank", {200, R"({"response":" \n "})"}},
      {"not json", {200, "oops"}},
  };
  for (const auto& c : replies) {
    SCOPED_TRACE(c.name);
    server.set_generate(c.reply);
    const auto doc = convert_local_file_with_summary(file, fixed_clock(), true, true, ai_at(server.base_url()));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->markdown, plain->markdown);
  }
  // The fourth way is an address where no server answers, so the connection itself fails.
  const auto nobody = convert_local_file_with_summary(file, fixed_clock(), true, true, ai_at(test::unused_local_url()));
  ASSERT_TRUE(nobody.ok());
  EXPECT_EQ(nobody->markdown, plain->markdown);
}

TEST(ConversionWithSummary, EitherFlagOffOrAConversionErrorMakesNoRequest) {
  Scratch s;
  FakeOllama server;
  const auto file = s.file("notes.txt", "Some text.\n");
  const auto plain = route_conversion(file, fixed_clock());
  // The pairs are (requested, allowed). With either one false the document comes back plain, so
  // both must be true for a summary.
  for (const auto& [requested, allowed] : {std::pair{false, true}, std::pair{true, false}}) {
    const auto doc = convert_local_file_with_summary(file, fixed_clock(), requested, allowed, ai_at(server.base_url()));
    ASSERT_TRUE(doc.ok());
    EXPECT_EQ(doc->markdown, plain->markdown);
  }
  // Both flags are on here, so it is the refused file type that prevents the request. The error is
  // the same one that route_conversion gives by itself.
  const auto unsupported = s.file("archive.tar.gz");
  const auto refused = convert_local_file_with_summary(unsupported, fixed_clock(), true, true, ai_at(server.base_url()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, route_conversion(unsupported, fixed_clock()).error().text);
  // One server serves the whole test, so a count of zero covers both flag pairs and the refused
  // file.
  EXPECT_EQ(server.requests(), 0);
}

// A timeout is a successful result holding AttachmentTimedOut instead of a document, so callers
// must look at the variant and not just at ok().
TEST(ConversionWithSummary, AttachmentDeadlineBindsOnlyTheWaitForTheSummary) {
  Scratch s;
  FakeOllama server;
  const auto file = s.file("att.txt", "Attachment text.\n");
  // A deadline already spent: with summaries off the document still comes; with them on, it times out.
  const auto off = convert_and_summarize_attachment(file, fixed_clock(), false, true, 0s, ai_at(server.base_url()));
  ASSERT_TRUE(off.ok());
  EXPECT_TRUE(std::holds_alternative<core::ConvertedDocument>(*off));
  const auto on = convert_and_summarize_attachment(file, fixed_clock(), true, true, 0s, ai_at(server.base_url()));
  ASSERT_TRUE(on.ok());
  EXPECT_TRUE(std::holds_alternative<AttachmentTimedOut>(*on));
  // With no time left, the call gives up before it contacts the server.
  EXPECT_EQ(server.requests(), 0);

  // The server holds its answer back for 1,500 ms against a deadline of 400 ms. The limit of 1,200
  // ms below lies between the two, so a call that sat out the full answer would fail the test.
  server.set_generate({200, R"({"response":"slow"})"}, 1500ms);
  const auto start = std::chrono::steady_clock::now();
  const auto slow = convert_and_summarize_attachment(file, fixed_clock(), true, true, 400ms, ai_at(server.base_url()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
  ASSERT_TRUE(slow.ok());
  EXPECT_TRUE(std::holds_alternative<AttachmentTimedOut>(*slow));

  // Replaces the delayed answer; with 10 s to spare the summary arrives and the variant holds the
  // document again.
  server.set_generate({200, R"({"response":"quick"})"});
  const auto quick = convert_and_summarize_attachment(file, fixed_clock(), true, true, 10s, ai_at(server.base_url()));
  ASSERT_TRUE(quick.ok());
  ASSERT_TRUE(std::holds_alternative<core::ConvertedDocument>(*quick));
  EXPECT_TRUE(std::get<core::ConvertedDocument>(*quick).markdown.ends_with("\n\n---\n\n**AI Summary**\n\nquick"));
}

}  // namespace
}  // namespace vl::commands::build
