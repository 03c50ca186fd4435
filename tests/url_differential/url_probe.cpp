// Prints what the program's URL parser makes of each case of a cases file: one JSON line per case,
// {"href": ...} or {"failure": reason}. The comparison with the reference parser runs under node.
#include <cstdio>
#include <string>

#include "json/reader.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "utils/file_io.hpp"
#include "utils/url.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: url_probe CASES.json\n");
    return 2;
  }
  auto text = vl::utils::read_file_text(argv[1], 16u << 20);
  if (!text) {
    std::fprintf(stderr, "Failed to read %s: %s\n", argv[1], text.error().text.c_str());
    return 2;
  }
  auto cases = vl::json::parse(*text);
  if (!cases || !cases->is_array()) {
    std::fprintf(stderr, "Failed to read %s: not a JSON array\n", argv[1]);
    return 2;
  }
  for (const vl::json::Value& c : cases->as_array()) {
    const std::string input(c.find("input")->string_or(""));
    const vl::json::Value* base_text = c.find("base");
    vl::Result<vl::utils::Url> url = vl::fail("no base");
    if (base_text && base_text->is_string()) {
      auto base = vl::utils::parse_url(base_text->as_string());
      url = base ? vl::utils::parse_url(input, *base) : vl::Result<vl::utils::Url>(std::move(base).error());
    } else {
      url = vl::utils::parse_url(input);
    }
    const vl::json::Value line = url ? vl::json::Value::object({{"href", url->serialize()}})
                                     : vl::json::Value::object({{"failure", url.error().text}});
    std::printf("%s\n", vl::json::write_compact(line).c_str());
  }
  return 0;
}
