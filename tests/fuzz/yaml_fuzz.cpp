// libFuzzer target: front matter on arbitrary bytes. The YAML layer must never crash, must keep
// its nesting and alias bounds, and the bundle front-matter reader must end on anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "context_pack/export_frontmatter.hpp"
#include "context_pack/yaml_internal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace yaml = vl::context_pack::yaml;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto events = yaml::load_single_document(text);
  if (events.ok()) {
    std::size_t depth = 0;
    for (std::size_t i = 0; i < events->size(); ++i) {
      const yaml::Event& e = (*events)[i];
      if (e.kind == yaml::EventKind::seq_start || e.kind == yaml::EventKind::map_start) {
        if (++depth > yaml::max_nesting_depth) std::abort();
        if (e.end <= i || e.end > events->size()) std::abort();
      } else if (e.kind == yaml::EventKind::seq_end || e.kind == yaml::EventKind::map_end) {
        if (depth-- == 0) std::abort();
      } else if (e.kind == yaml::EventKind::alias && (e.target_begin >= e.target_end || e.target_end > i)) {
        std::abort();
      }
    }
    if (depth != 0) std::abort();
  }
  (void)vl::context_pack::parse_front_matter_v3(text);
  return 0;
}
