// The local AI client. Each probe and each request builds its own client; nothing is reused or retried.
#include "varnelith_core/local_ai/local_ai.hpp"

#include <algorithm>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "utils/http.hpp"
#include "utils/text.hpp"

namespace vl::core {
namespace {

namespace http = utils::http;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr std::string_view not_running = "[summary_unavailable: ollama not running]";
constexpr std::string_view missing_response = "[summary_unavailable: missing response field]";

// A summary reply is a few sentences; a body this large is not one.
constexpr std::uint64_t max_reply_bytes = 4u << 20;

// How long one exchange may take, and whether the caller's deadline set that bound.
struct Bound {
  milliseconds value;
  bool from_deadline = false;
};

// The smaller of `own` and the time left until the deadline (rounded up, at least 1 ms).
Bound bound_of(milliseconds own, std::optional<Clock::time_point> deadline) {
  if (!deadline) return {own};
  const auto left = std::max(std::chrono::ceil<milliseconds>(*deadline - Clock::now()), milliseconds(1));
  if (left < own) return {left, true};
  return {own};
}

// A time-out that the caller's deadline set is the deadline passing.
bool deadline_ended(const http::Outcome& outcome, const Bound& bound) {
  const auto* failure = std::get_if<http::Failure>(&outcome);
  return failure && failure->kind == http::FailureKind::timeout && bound.from_deadline;
}

http::Limits probe_limits(const Bound& bound) {
  http::Limits limits;
  limits.head_only = true;  // any success status will do; the body is dropped unread
  limits.head_timeout = bound.value;
  limits.total_timeout = bound.value;
  limits.connect_timeout = bound.value;
  return limits;
}

http::Limits generate_limits(const Bound& bound) {
  http::Limits limits;
  limits.total_timeout = bound.value;  // the client's own request time-out
  limits.head_timeout = bound.value;
  limits.body_timeout = bound.value;
  limits.connect_timeout = bound.value;
  limits.max_body_bytes = max_reply_bytes;
  return limits;
}

bool probe(const LocalAiConfig& config, std::optional<Clock::time_point> deadline, bool* deadline_hit = nullptr) {
  const Bound bound = bound_of(std::min<milliseconds>(local_ai_probe_timeout, std::chrono::seconds(config.timeout_secs)),
                               deadline);
  const auto outcome = http::get(local_ai_endpoint(config.base_url, "/api/tags"), probe_limits(bound));
  if (deadline_hit) *deadline_hit = deadline_ended(outcome, bound);
  const auto* response = std::get_if<http::Response>(&outcome);
  return response && http::is_success(response->status);
}

std::string unavailable(std::string_view why) { return "[summary_unavailable: " + std::string(why) + "]"; }

std::string request_summary(const LocalAiConfig& config, std::string_view document_text,
                            std::optional<Clock::time_point> deadline, bool* deadline_hit = nullptr) {
  const Bound bound = bound_of(std::chrono::seconds(config.timeout_secs), deadline);
  const auto outcome = http::post_json(local_ai_endpoint(config.base_url, "/api/generate"),
                                       generate_request_body(config, document_text), generate_limits(bound));
  if (deadline_hit) *deadline_hit = deadline_ended(outcome, bound);
  // The client tells the failures of the head and of the body apart only by kind.
  if (const auto* failure = std::get_if<http::Failure>(&outcome)) {
    if (failure->kind == http::FailureKind::timeout || failure->kind == http::FailureKind::connect) {
      return std::string(not_running);
    }
    return unavailable(failure->message);
  }
  const auto& response = std::get<http::Response>(outcome);
  if (!http::is_success(response.status)) return unavailable("http " + http::status_text(response.status));
  auto parsed = json::parse(response.body);
  if (!parsed.ok()) return unavailable(parsed.error().text);
  const json::Value* field = parsed->is_object() ? parsed->as_object().find("response") : nullptr;
  if (!field || !field->is_string()) return std::string(missing_response);
  const std::string_view summary = text::trim(field->as_string());
  if (summary.empty()) return std::string(missing_response);
  return std::string(summary);
}

bool is_unavailable(std::string_view result) {
  return result.size() >= summary_unavailable_prefix.size() && result.starts_with(summary_unavailable_prefix);
}

}  // namespace

LocalAiConfig local_ai_config_default() { return LocalAiConfig{"http://127.0.0.1:11434", "llama3.2", 60}; }

std::string local_ai_endpoint(std::string_view base_url, std::string_view path) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + std::string(path);
}

std::string_view summary_input(std::string_view document_text) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; chars < summary_input_chars && pos < document_text.size(); ++chars) {
    pos += text::decode_at(document_text, pos).length;
  }
  return document_text.substr(0, pos);
}

std::string generate_request_body(const LocalAiConfig& config, std::string_view document_text) {
  std::string prompt(LOCAL_AI_SYSTEM_PROMPT);
  prompt += "\n\n";
  prompt += summary_input(document_text);
  json::Object body;
  body.append("model", json::Value(config.model));
  body.append("prompt", json::Value(std::move(prompt)));
  body.append("stream", json::Value(false));
  return json::write_compact(json::Value(std::move(body)));
}

bool is_local_ai_available(const LocalAiConfig& config) { return probe(config, std::nullopt); }

std::string request_local_ai_summary(const LocalAiConfig& config, std::string_view document_text) {
  return request_summary(config, document_text, std::nullopt);
}

std::optional<std::string> summarize_with_local_ai(std::string_view document_text, bool summaries_requested,
                                                   bool local_ai_allowed, const LocalAiConfigSource& config) {
  if (!summaries_requested || !local_ai_allowed) return std::nullopt;
  if (!is_local_ai_available(config())) return std::nullopt;
  std::string result = request_local_ai_summary(config(), document_text);
  if (is_unavailable(result)) return std::nullopt;
  return result;
}

BoundedSummary summarize_with_local_ai_until(std::string_view document_text, bool summaries_requested,
                                             bool local_ai_allowed, Clock::time_point deadline,
                                             const LocalAiConfigSource& config) {
  if (!summaries_requested || !local_ai_allowed) return {};
  // A failure is the deadline's doing when the deadline bound the exchange that timed out, or
  // when it has passed by the time the failure is in.
  bool deadline_hit = false;
  const auto none = [&] { return BoundedSummary{std::nullopt, deadline_hit || Clock::now() >= deadline}; };
  if (Clock::now() >= deadline) return none();
  if (!probe(config(), deadline, &deadline_hit)) return none();
  std::string result = request_summary(config(), document_text, deadline, &deadline_hit);
  if (is_unavailable(result)) return none();
  return {std::move(result), false};
}

void append_summary(std::string& markdown, std::string_view summary) {
  markdown += AI_SUMMARY_SEPARATOR;
  markdown += summary;
}

}  // namespace vl::core
