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

namespace vl::core::worker {

inline constexpr std::size_t frame_header_bytes = 4;
// A request holds a path and a few ids: more than this is a fault of the sender.
inline constexpr std::uint32_t max_request_bytes = 1u << 20;
// The Markdown of a converted document, twice (markdown and content), and its page report.
inline constexpr std::uint32_t max_reply_bytes = 256u << 20;

// What a request asks for. A new kind of job (a part of a file) is a new value here.
enum class JobKind : std::uint8_t { whole_file = 0 };

struct WorkerRequest {
  JobKind kind = JobKind::whole_file;
  std::filesystem::path path;
  ConversionOptions options;  // its clock, when the parent fixed the time, answers that time
};

std::string encode_request(const std::filesystem::path& path, const ConversionOptions& options,
                           const std::optional<std::string>& timestamp);
Result<WorkerRequest> decode_request(std::string_view payload);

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
