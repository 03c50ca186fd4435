// Fixed texts of the selection replies.
#include "model/selection_replies.hpp"

namespace vl::model {

std::string non_visible_local_paths_note(std::uint64_t outside_count) {
  // A count of 0 gets no special case: the note is still written in full, beginning "0 local
  // selected path(s)".
  return std::to_string(outside_count) +
         " local selected path(s) are outside project_root_path; they still contribute to totals if they exist on "
         "disk. URIs (email/knowledge/cloud files) contribute without appearing under the Files column root.";
}

}  // namespace vl::model
