// Writing and reading the bundle front matter.
#include "context_pack/export_frontmatter.hpp"

#include "context_pack/yaml_internal.hpp"

namespace vl::context_pack {

Result<std::string> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter) {
  auto yaml = yaml::emit_document(json::to_value(front_matter));
  if (!yaml.ok()) return fail("export v3 YAML serialize: {}", yaml.error().text);
  std::string out;
  out.reserve(yaml->size() + 9);
  out += "---\n";
  out += *yaml;
  out += "---\n\n";
  return out;
}

Result<ExportV3Frontmatter> parse_front_matter_v3(std::string_view text) {
  VL_TRY(const std::vector<yaml::Event> events, yaml::load_single_document(text));
  yaml::Source source(events);
  ExportV3Frontmatter out;
  if (!json::decode(source, out)) return fail_text(source.fault().text());
  return out;
}

}  // namespace vl::context_pack
