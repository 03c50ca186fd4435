// Writing and reading the bundle front matter.
#include "context_pack/export_frontmatter.hpp"

#include "context_pack/yaml_internal.hpp"

namespace vl::context_pack {

namespace {

Result<std::string> framed(const Result<std::string>& yaml, const std::string* tail = nullptr) {
  if (!yaml.ok()) return fail("export v3 YAML serialize: {}", yaml.error().text);
  std::string out;
  out.reserve(yaml->size() + (tail ? tail->size() : 0) + 9);
  out += "---\n";
  out += *yaml;
  if (tail) out += *tail;
  out += "---\n\n";
  return out;
}

}  // namespace

Result<std::string> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter) {
  return framed(yaml::emit_document(json::to_value(front_matter)));
}

IndexYamlV3 serialize_index_v3(const std::vector<VarnelithIndexEntryV3>& index) {
  json::Object record;
  record.append("varnelith_index", json::to_value(index));
  return {yaml::emit_document(json::Value(std::move(record)))};
}

Result<std::string> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter, const IndexYamlV3& index) {
  // The emitter writes the keys of a record one after the other, each on its own: the first two
  // and then the index give the text of the whole, and its first fault.
  json::Object head;
  head.append("varnelith", json::to_value(front_matter.varnelith));
  head.append("varnelith_instructions", json::to_value(front_matter.varnelith_instructions));
  auto yaml = yaml::emit_document(json::Value(std::move(head)));
  if (!yaml.ok()) return framed(yaml);
  if (!index.text.ok()) return framed(index.text);
  return framed(yaml, &*index.text);
}

Result<ExportV3Frontmatter> parse_front_matter_v3(std::string_view text) {
  VL_TRY(const std::vector<yaml::Event> events, yaml::load_single_document(text));
  yaml::Source source(events);
  ExportV3Frontmatter out;
  if (!json::decode(source, out)) return fail_text(source.fault().text());
  return out;
}

}  // namespace vl::context_pack
