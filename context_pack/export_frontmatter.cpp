// Writing and reading the bundle front matter.
#include "context_pack/export_frontmatter.hpp"

#include "context_pack/yaml_internal.hpp"

namespace vl::context_pack {

namespace {

Result<void> framed_into(std::string& out, const Result<std::string>& yaml, const std::string* tail = nullptr) {
  if (!yaml.ok()) return fail("export v3 YAML serialize: {}", yaml.error().text);
  out.clear();
  out.reserve(yaml->size() + (tail ? tail->size() : 0) + 9);
  out += "---\n";
  out += *yaml;
  if (tail) out += *tail;
  out += "---\n\n";
  return {};
}

}  // namespace

Result<std::string> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter) {
  std::string out;
  VL_TRY_VOID(framed_into(out, yaml::emit_document(json::to_value(front_matter))));
  return out;
}

IndexYamlV3 serialize_index_v3(const std::vector<VarnelithIndexEntryV3>& index) {
  json::Object record;
  record.append("varnelith_index", json::to_value(index));
  return {yaml::emit_document(json::Value(std::move(record)))};
}

Result<void> serialize_front_matter_v3(const ExportV3Frontmatter& front_matter, const IndexYamlV3& index,
                                       std::string& out) {
  // The emitter writes the keys of a record one after the other, each on its own: the first two
  // and then the index give the text of the whole, and its first fault.
  json::Object head;
  head.append("varnelith", json::to_value(front_matter.varnelith));
  head.append("varnelith_instructions", json::to_value(front_matter.varnelith_instructions));
  auto yaml = yaml::emit_document(json::Value(std::move(head)));
  if (!yaml.ok()) return framed_into(out, yaml);
  if (!index.text.ok()) return framed_into(out, index.text);
  return framed_into(out, yaml, &*index.text);
}

Result<ExportV3Frontmatter> parse_front_matter_v3(std::string_view text) {
  VL_TRY(const std::vector<yaml::Event> events, yaml::load_single_document(text));
  yaml::Source source(events);
  ExportV3Frontmatter out;
  if (!json::decode(source, out)) return fail_text(source.fault().text());
  return out;
}

}  // namespace vl::context_pack
