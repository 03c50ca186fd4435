// The entry names that directory trees and listings leave out.
#include "model/ignored_entries.hpp"

#include <algorithm>

namespace vl::model {

bool is_skipped_tree_entry(std::string_view name) {
  return std::find(ignored_entry_names.begin(), ignored_entry_names.end(), name) != ignored_entry_names.end();
}

}  // namespace vl::model
