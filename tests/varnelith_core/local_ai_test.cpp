// The local AI client against a fake Ollama server on 127.0.0.1: the request it sends, the
// replies that give a summary and those that do not, the probe's deadline, and the flags.
#include "varnelith_core/local_ai/local_ai.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "fakes/fake_ollama.hpp"

namespace {

using namespace vl::core;
using vl::test::FakeOllama;
using Clock = std::chrono::steady_clock;

// Starts from the defaults, so the model stays "llama3.2", the name that expected_body writes out.
// The timeout bounds the summary request; the probe gives up after about three seconds even when
// this is 60.
LocalAiConfig config_for(const std::string& base_url, std::uint64_t timeout_secs = 60) {
  LocalAiConfig config = local_ai_config_default();
  config.base_url = base_url;
  config.timeout_secs = timeout_secs;
  return config;
}

// The lambda copies the URL. A captured reference would dangle, because callers pass temporaries
// such as server.base_url() + "//".
LocalAiConfigSource source_for(const std::string& base_url) {
  return [base_url] { return config_for(base_url); };
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "é" takes two bytes, "日" three and "😀" four: 5,000 characters of a mix of them and ASCII.
std::string multibyte_text(std::size_t chars) {
  // One round of the five pieces is 1 + 2 + 3 + 4 + 1 = 11 bytes, so 3,000 characters take 600 *
  // 11 = 6,600 bytes. The newline makes the client escape something in its JSON.
  const char* pieces[] = {"a", "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\n"};
  std::string text;
  // The cycle restarts from the first piece on each call, so a shorter text is a prefix of a
  // longer one. The truncation test relies on that.
  for (std::size_t k = 0; k < chars; ++k) text += pieces[k % 5];
  return text;
}

std::string expected_body(const std::string& cut_text) {
  std::string prompt_json;
  for (char c : cut_text) prompt_json += (c == '\n') ? std::string("\\n") : std::string(1, c);
  // Inside the raw string \n\n is four characters, the JSON escapes for the two newlines between
  // prompt and document.
  return R"({"model":"llama3.2","prompt":"You are a document summarizer. Provide a concise summary in 2-4 )"
         R"(sentences that captures the document's purpose, audience, and key content.\n\n)" +
         prompt_json + R"(","stream":false})";
}

TEST(LocalAiConfig, DefaultsAndFixedTexts) {
  const auto config = local_ai_config_default();
  EXPECT_EQ(config.base_url, "http://127.0.0.1:11434");
  EXPECT_EQ(config.model, "llama3.2");
  EXPECT_EQ(config.timeout_secs, 60u);
  // 138 is the length of the prompt up to "key content.", without the two newlines that follow it
  // in the request.
  EXPECT_EQ(LOCAL_AI_SYSTEM_PROMPT.size(), 138u);
  EXPECT_EQ(AI_SUMMARY_SEPARATOR.size(), 23u);
  // Both trailing slashes go, so the path is joined with exactly one.
  EXPECT_EQ(local_ai_endpoint("http://h:1//", "/api/tags"), "http://h:1/api/tags");
  EXPECT_EQ(local_ai_endpoint("http://h:1", "/api/generate"), "http://h:1/api/generate");
}

TEST(LocalAiSummary, SendsTheFirstThreeThousandCharactersExactly) {
  FakeOllama server;
  server.answer_summary(R"("Short.")");
  const std::string long_text = multibyte_text(5000);
  const std::string first_3000 = multibyte_text(3000);
  ASSERT_TRUE(long_text.starts_with(first_3000));
  ASSERT_GT(first_3000.size(), 3000u * 2);  // bytes: a cut by bytes would differ

  EXPECT_EQ(request_local_ai_summary(config_for(server.base_url()), long_text), "Short.");
  // A text of exactly 3,000 characters is sent whole, and the empty text below still makes a
  // request, with the fixed prompt alone.
  EXPECT_EQ(request_local_ai_summary(config_for(server.base_url()), first_3000), "Short.");
  EXPECT_EQ(request_local_ai_summary(config_for(server.base_url()), ""), "Short.");
  const auto bodies = server.generate_bodies();
  // Fatal on a mismatch, since the lines below index up to bodies[2].
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0], expected_body(first_3000));
  EXPECT_EQ(bodies[1], expected_body(first_3000));
  EXPECT_EQ(bodies[2], expected_body(""));
  EXPECT_EQ(server.content_types()[0], "application/json");
}

// GCC 12 at -O3 takes the strings of the case table below for maybe uninitialized when the table
// goes out of scope; a false positive of that compiler, silenced for this test alone.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(LocalAiSummary, RepliesThatGiveNoSummary) {
  FakeOllama server;
  struct Case {
    const char* name;
    FakeOllama::Reply reply;
    std::string result;  // of request_local_ai_summary; "*" for any unavailable text
  };
  // A blank string, a wrong type, an absent key and a top level that is not an object all count as
  // a missing field. The last case is a real reply that merely resembles an error:
  // request_local_ai_summary returns it untouched.
  const Case cases[] = {
      {"404", {404, "no such model"}, "[summary_unavailable: http 404 Not Found]"},
      {"unknown status", {299 + 300, "{}"}, "[summary_unavailable: http 599 <unknown status code>]"},
      {"blank", {200, R"({"response":"  \n\t \n"})"}, "[summary_unavailable: missing response field]"},
      {"number", {200, R"({"response":42})"}, "[summary_unavailable: missing response field]"},
      {"null", {200, R"({"response":null})"}, "[summary_unavailable: missing response field]"},
      {"missing", {200, R"({"done":true})"}, "[summary_unavailable: missing response field]"},
      {"array", {200, R"(["response"])"}, "[summary_unavailable: missing response field]"},
      {"not json", {200, "<html>"}, "*"},
      {"looks unavailable", {200, R"({"response":"[summary_unavailable] is what I say"})"},
       "[summary_unavailable] is what I say"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.set_generate(c.reply);
    const std::string result = request_local_ai_summary(config_for(server.base_url()), "text");
    // The reason given for malformed JSON is left open; only the prefix is fixed.
    if (c.result == "*") {
      EXPECT_TRUE(result.starts_with("[summary_unavailable: ")) << result;
    } else {
      EXPECT_EQ(result, c.result);
    }
    // The same replies through the outer call, which turns every one of them into nullopt. That
    // includes the last case, so a model's answer starting with "[summary_unavailable]" is dropped
    // as well.
    EXPECT_EQ(summarize_with_local_ai("text", true, true, source_for(server.base_url())), std::nullopt);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(LocalAiSummary, ASentenceWrappedInBlanksComesBackAlone) {
  FakeOllama server;
  server.answer_summary(R"("\n  The report covers Q3 sales.\u3000\n")");
  EXPECT_EQ(summarize_with_local_ai("doc", true, true, source_for(server.base_url() + "//")),
            "The report covers Q3 sales.");
  EXPECT_EQ(server.tags_requests(), 1);  // the probe runs before every summary
}

TEST(LocalAiSummary, NoRequestUnlessBothFlagsAreSet) {
  FakeOllama server;
  EXPECT_EQ(summarize_with_local_ai("doc", false, true, source_for(server.base_url())), std::nullopt);
  EXPECT_EQ(summarize_with_local_ai("doc", true, false, source_for(server.base_url())), std::nullopt);
  EXPECT_EQ(summarize_with_local_ai("doc", false, false, source_for(server.base_url())), std::nullopt);
  // The flags are checked before the probe, so a disabled feature causes no traffic.
  EXPECT_EQ(server.requests(), 0);
}

TEST(LocalAiSummary, AFailedProbeMakesNoSummaryRequest) {
  FakeOllama server;
  // The server is reachable but answers with an error, so a connection alone does not make it
  // available.
  server.set_tags_status(503);
  EXPECT_FALSE(is_local_ai_available(config_for(server.base_url())));
  EXPECT_EQ(summarize_with_local_ai("doc", true, true, source_for(server.base_url())), std::nullopt);
  EXPECT_TRUE(server.generate_bodies().empty());
}

TEST(LocalAiProbe, NothingListeningIsNotAvailableAtOnce) {
  const std::string url = vl::test::unused_local_url();
  const auto start = Clock::now();
  EXPECT_FALSE(is_local_ai_available(config_for(url)));
  // A refused connection is reported with this fixed text rather than an HTTP status. Both calls
  // together must finish within a second, far below the probe's limit and the default timeout of
  // 60.
  EXPECT_EQ(request_local_ai_summary(config_for(url), "doc"), "[summary_unavailable: ollama not running]");
  EXPECT_LT(seconds_since(start), 1.0);
}

TEST(LocalAiProbe, AServerThatNeverAnswersIsGivenUpAfterThreeSeconds) {
  vl::test::SilentListener silent;
  const auto start = Clock::now();
  EXPECT_FALSE(is_local_ai_available(config_for(silent.base_url())));
  const double probe = seconds_since(start);
  // The lower bound shows that the probe really waited and did not fail at once; the upper one
  // shows that it ignored the 60 seconds in the config.
  EXPECT_GE(probe, 2.9);
  EXPECT_LT(probe, 4.0);

  const auto request_start = Clock::now();
  // Here the configured timeout of one second applies, and running out of time gives the same text
  // as a refused connection.
  EXPECT_EQ(request_local_ai_summary(config_for(silent.base_url(), 1), "doc"),
            "[summary_unavailable: ollama not running]");
  EXPECT_LT(seconds_since(request_start), 2.5);
}

TEST(LocalAiSummary, ADeadlineBoundsTheWait) {
  FakeOllama server;
  // Wide margins: the suite runs beside many other processes.
  server.set_generate({200, R"({"response":"late"})"}, std::chrono::milliseconds(5000));
  const auto start = Clock::now();
  const auto bounded =
      summarize_with_local_ai_until("doc", true, true, start + std::chrono::milliseconds(1500), source_for(server.base_url()));
  EXPECT_TRUE(bounded.deadline_passed);
  EXPECT_EQ(bounded.summary, std::nullopt);
  // Four seconds lies between the deadline at 1.5 and the reply at 5, so passing means the call
  // returned without waiting for the reply.
  EXPECT_LT(seconds_since(start), 4.0);

  const auto already = summarize_with_local_ai_until("doc", true, true, Clock::now(), source_for(server.base_url()));
  EXPECT_TRUE(already.deadline_passed);
  // With a flag off the deadline is not reported as passed, although it is just as expired as in
  // the call before. Callers can thus tell "not wanted" from "too late".
  const auto off = summarize_with_local_ai_until("doc", false, true, Clock::now(), source_for(server.base_url()));
  EXPECT_FALSE(off.deadline_passed);

  server.set_generate({200, R"({"response":"in time"})"});
  const auto in_time = summarize_with_local_ai_until("doc", true, true, Clock::now() + std::chrono::seconds(10),
                                                     source_for(server.base_url()));
  EXPECT_FALSE(in_time.deadline_passed);
  EXPECT_EQ(in_time.summary, "in time");
}

TEST(LocalAiSummary, AppendsTheSeparatorAndTheSummaryOnly) {
  std::string markdown = "# Title\n\nBody\n";
  append_summary(markdown, "It is short.");
  // The separator's 23 characters are two newlines, "---", two newlines, the 14 of the bold title
  // and two newlines. The body's own final newline is kept, hence three in a row before the rule.
  EXPECT_EQ(markdown, "# Title\n\nBody\n\n\n---\n\n**AI Summary**\n\nIt is short.");
}

}  // namespace
