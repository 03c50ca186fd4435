// The messages between the conversion pool and its worker processes: a request names one job (a
// file and its options), the reply carries its converted document or the converter's error text.
// Each message is a frame of a 4-byte little-endian length and that many bytes; both sides bound
// the length before reading on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/pdf/pdf.hpp"

namespace vl::core::worker {

inline constexpr std::size_t frame_header_bytes = 4;
// A request holds a path and a few ids: more than this is a fault of the sender.
inline constexpr std::uint32_t max_request_bytes = 1u << 20;
// The Markdown of a converted document, twice (markdown and content), and its page report.
inline constexpr std::uint32_t max_reply_bytes = 256u << 20;

// What a request asks for: a whole file, a range of a PDF's pages, or a warm-up (warm_up.hpp),
// which names no file and is answered with an empty document.
enum class JobKind : std::uint8_t { whole_file = 0, page_range = 1, warm_up = 2 };

struct JobShape {
  JobKind kind = JobKind::whole_file;
  // whole_file: a sound PDF of more than `split_above` pages (0: never) answers its first
  // `range_pages` pages instead of a document, and the pool hands the rest to other workers.
  std::uint32_t split_above = 0;
  std::uint32_t range_pages = 0;
  // page_range: pages [first_page, last_page], from 1.
  std::uint32_t first_page = 0;
  std::uint32_t last_page = 0;
};

struct WorkerRequest {
  JobShape shape;
  std::filesystem::path path;
  ConversionOptions options;  // its clock, when the parent fixed the time, answers that time
};

std::string encode_request(const std::filesystem::path& path, const ConversionOptions& options,
                           const std::optional<std::string>& timestamp, const JobShape& shape = {});
Result<WorkerRequest> decode_request(std::string_view payload);

// A worker's answer: the converted document or the converter's error text; a range of pages;
// or, for a range, that the file must be converted whole.
struct WorkerAnswer {
  enum class Kind : std::uint8_t { outcome, pages, whole_file_needed };
  Kind kind = Kind::outcome;
  Result<ConvertedDocument> outcome = fail_text("no answer");  // for Kind::outcome
  PdfPageRange range;                                          // for Kind::pages

  static WorkerAnswer of(Result<ConvertedDocument> outcome) { return {Kind::outcome, std::move(outcome), {}}; }
  static WorkerAnswer of(PdfPageRange range) { return {Kind::pages, fail_text("pages"), std::move(range)}; }
  static WorkerAnswer whole_file_needed() { return {Kind::whole_file_needed, fail_text("whole file"), {}}; }
};
std::string encode_answer(const WorkerAnswer& answer);
Result<WorkerAnswer> decode_answer(std::string_view payload);

std::string encode_document(const ConvertedDocument& document);
Result<ConvertedDocument> decode_document(std::string_view payload);

// A reply: the converted document, or the text of a converter that answered with an error. A
// reply that cannot be read is the outer result's error.
std::string encode_reply(const Result<ConvertedDocument>& outcome);
Result<Result<ConvertedDocument>> decode_reply(std::string_view payload);

// The frame around a payload.
std::string frame(std::string_view payload);
// The length that a frame header announces.
std::uint32_t frame_length(std::string_view header);

}  // namespace vl::core::worker
