// Summaries from a local AI server that speaks the Ollama HTTP API: the availability probe
// ("/api/tags"), the summary request ("/api/generate", not streamed) and the one entry point the
// pack build uses for every document. Summaries are best-effort: every failure means no summary.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vl::core {

struct LocalAiConfig {
  std::string base_url;
  std::string model;
  std::uint64_t timeout_secs = 0;  // the summary request's time-out
};

// "http://127.0.0.1:11434", "llama3.2", 60 seconds: the only configuration ever used.
LocalAiConfig local_ai_config_default();

// Gives a fresh configuration for each probe and each summary request; tests point it elsewhere.
using LocalAiConfigSource = std::function<LocalAiConfig()>;

inline constexpr std::string_view LOCAL_AI_SYSTEM_PROMPT =
    "You are a document summarizer. Provide a concise summary in 2-4 sentences that captures the document's "
    "purpose, audience, and key content.";
// Appended to a document, followed by the summary, when it gets one.
inline constexpr std::string_view AI_SUMMARY_SEPARATOR = "\n\n---\n\n**AI Summary**\n\n";
// Unicode scalar values of the document that a summary request sends.
inline constexpr std::size_t summary_input_chars = 3000;
inline constexpr std::chrono::seconds local_ai_probe_timeout{3};
// Every failed summary request answers a text that begins with this.
inline constexpr std::string_view summary_unavailable_prefix = "[summary_unavailable";

// `base_url` without its trailing "/" (any number), then `path`.
std::string local_ai_endpoint(std::string_view base_url, std::string_view path);
// The first 3,000 Unicode scalar values of the text; an invalid UTF-8 sequence counts as one.
std::string_view summary_input(std::string_view document_text);
// {"model": ..., "prompt": instruction, two line feeds, the cut text, "stream": false}.
std::string generate_request_body(const LocalAiConfig& config, std::string_view document_text);

// True when GET "/api/tags" answers with a status of 200 to 299 within 3 seconds.
bool is_local_ai_available(const LocalAiConfig& config);

// The trimmed summary, or a text beginning "[summary_unavailable" that says why there is none.
std::string request_local_ai_summary(const LocalAiConfig& config, std::string_view document_text);

// A summary only when both flags are set, the probe answers and the request gives one.
std::optional<std::string> summarize_with_local_ai(std::string_view document_text, bool summaries_requested,
                                                   bool local_ai_allowed,
                                                   const LocalAiConfigSource& config = local_ai_config_default);

// The same under a deadline that the caller started: no wait on the server goes past it.
struct BoundedSummary {
  std::optional<std::string> summary;
  bool deadline_passed = false;  // the deadline ended the wait, or had passed before it began
};
BoundedSummary summarize_with_local_ai_until(std::string_view document_text, bool summaries_requested,
                                             bool local_ai_allowed, std::chrono::steady_clock::time_point deadline,
                                             const LocalAiConfigSource& config = local_ai_config_default);

// The separator and the summary at the end of the document's text, nothing after them.
void append_summary(std::string& markdown, std::string_view summary);

}  // namespace vl::core
