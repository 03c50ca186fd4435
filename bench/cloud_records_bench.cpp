// Reading 10 MB cloud replies straight into their records (a Gmail thread in full format, a Graph
// conversation page), beside a plain parse of the same text into a JSON value tree, and the
// body-text decoding that the Graph frame runs on every reply.
#include <benchmark/benchmark.h>

#include <string>

#include "json/reader.hpp"
#include "json/record.hpp"
#include "model/gmail_api.hpp"
#include "model/graph_api.hpp"
#include "utils/http.hpp"

namespace {

// Builds two large JSON replies in memory, one Gmail thread and one Graph page, and times how fast
// the program takes them in. Each reply is read once into typed records and once into a generic
// value tree, with the same loop shape, so the two throughputs can be set side by side. The Graph
// page also goes through the body-text step as an HTTP response. The text is built before the
// timed loop starts, so generating it costs nothing in the figures. The builders stop at the first
// message that brings the text to 10 x 1,048,576 = 10,485,760 bytes.
constexpr std::size_t target_bytes = 10u << 20;

// A thread of many messages, each with headers and a two-part body, as Gmail sends it.
std::string make_gmail_thread() {
  std::string out = R"({"id":"18c0thread","historyId":"123","messages":[)";
  // The size is tested before a message is added, so the text ends on a whole message and runs
  // past the target by less than one message plus the closing brackets.
  for (int k = 0; out.size() < target_bytes; ++k) {
    if (k) out += ',';
    const std::string n = std::to_string(k);
    out += R"({"id":"18c)" + n + R"(","threadId":"18c0thread","labelIds":["INBOX","UNREAD"],)"
           R"("snippet":"Hello \u00e9 world, this is message )" + n + R"( with some text","sizeEstimate":4096,)"
           R"("internalDate":"17000000)" + n + R"(","payload":{"partId":"","mimeType":"multipart/alternative",)"
           R"("filename":"","headers":[{"name":"From","value":"Ann <ann@example.org>"},)"
           R"({"name":"To","value":"Bob <bob@example.org>"},{"name":"Subject","value":"Re: plans )" + n + R"("},)"
           R"({"name":"Date","value":"Mon, 6 May 2024 07:08:09 +0000"}],"body":{"size":0},"parts":[)"
           R"({"partId":"0","mimeType":"text/plain","filename":"","headers":[{"name":"Content-Type","value":"text/plain"}],)"
           R"("body":{"size":120,"data":"SGVsbG8gd29ybGQsIHRoaXMgaXMgYSBwbGFpbiBib2R5IG9mIGEgbWVzc2FnZS4gSGVsbG8gd29ybGQu"}},)"
           R"({"partId":"1","mimeType":"text/html","filename":"","body":{"size":160,)"
           R"("data":"PGRpdj48cD5IZWxsbyB3b3JsZCwgdGhpcyBpcyBhbiBIVE1MIGJvZHkuPC9wPjxwPkJ5ZS48L3A-PC9kaXY-"}}]}})";
  }
  out += "]}";
  return out;
}

// A conversation page of messages with recipients and HTML bodies, as Graph sends it.
std::string make_graph_page() {
  std::string out = R"({"@odata.context":"https://graph.microsoft.com/v1.0/$metadata#users('me')/messages","value":[)";
  for (int k = 0; out.size() < target_bytes; ++k) {
    if (k) out += ',';
    const std::string n = std::to_string(k);
    // The backslashes before quotes reach the JSON as escapes, so both the etag and the HTML
    // content hold strings that cannot be taken over unchanged.
    out += R"({"@odata.etag":"W/\"CQAAABYAAAA)" + n + R"(\"","id":"AAMkAGI2)" + n + R"(","conversationId":"AAQkAGI2conv",)"
           R"("subject":"Re: plans )" + n + R"(","bodyPreview":"Hello world, this is message )" + n + R"(",)"
           R"("receivedDateTime":"2024-05-06T07:08:09Z","hasAttachments":false,)"
           R"("from":{"emailAddress":{"name":"Ann","address":"ann@example.org"}},)"
           R"("toRecipients":[{"emailAddress":{"name":"Bob","address":"bob@example.org"}},)"
           R"({"emailAddress":{"name":"Cy","address":"cy@example.org"}}],"ccRecipients":[],)"
           R"("body":{"contentType":"html","content":"<html><body><p>Hello world, this is an HTML body with )"
           R"(\u00e9 and \"quotes\".</p><p>Bye.</p></body></html>"}})";
  }
  out += R"(],"@odata.nextLink":"https://graph.microsoft.com/v1.0/me/messages?$skip=50"})";
  return out;
}

template <class Record>
void read_records(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto record = vl::json::read_text<Record>(text);
    // A reply that does not fit Record marks the benchmark as failed with the reader's message.
    if (!record.ok()) state.SkipWithError(record.error().text.c_str());
    // The record is destroyed at the end of each pass, so freeing its memory is part of the
    // measured time.
    benchmark::DoNotOptimize(record);
  }
  // Counts the real length of the text, since the builders overshoot target_bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void parse_tree(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto value = vl::json::parse(text);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_GmailThreadRecords(benchmark::State& state) {
  read_records<vl::model::GmailThreadResponse>(state, make_gmail_thread());
}
void BM_GmailThreadTree(benchmark::State& state) { parse_tree(state, make_gmail_thread()); }
void BM_GraphPageRecords(benchmark::State& state) {
  read_records<vl::model::ODataThreadMessageList>(state, make_graph_page());
}
void BM_GraphPageTree(benchmark::State& state) { parse_tree(state, make_graph_page()); }

void BM_GraphBodyText(benchmark::State& state) {
  // The page is made once, outside the loop, and its content type names the charset.
  vl::utils::http::Response response{200, make_graph_page(), "application/json; charset=utf-8"};
  for (auto _ : state) {
    auto text = vl::utils::http::body_text(response);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * response.body.size()));
}

BENCHMARK(BM_GmailThreadRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GmailThreadTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphPageRecords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphPageTree)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GraphBodyText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
