// Readers of whole Graph reply bodies.
#include "model/graph_api.hpp"

namespace vl::model {

// The template argument picks the VL_RECORD table in the header, which decides the keys read and
// which of them are required.
Result<GraphMessageDetail> parse_graph_message_detail(std::string_view body) {
  return json::read_text<GraphMessageDetail>(body);
}
Result<ODataThreadMessageList> parse_graph_thread_message_list(std::string_view body) {
  return json::read_text<ODataThreadMessageList>(body);
}
Result<GraphAttachmentListResponse> parse_graph_attachment_list(std::string_view body) {
  return json::read_text<GraphAttachmentListResponse>(body);
}
// Both fields are optional, so "{}" reads successfully; success alone does not mean content_bytes
// is set.
Result<GraphFileAttachmentDetail> parse_graph_file_attachment_detail(std::string_view body) {
  return json::read_text<GraphFileAttachmentDetail>(body);
}

}  // namespace vl::model
