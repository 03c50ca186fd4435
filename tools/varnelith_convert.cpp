// varnelith-convert FILE [--json]: converts one local file through the build's per-format router
// and prints its Markdown, or with --json the result record (status, issue code, markdown).
// For tests and benchmarks; not part of the shipped application.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands/pack_build/processing/conversion_route.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "model/conversion_issue.hpp"

int main(int argc, char** argv) {
  const bool as_json = argc == 3 && std::strcmp(argv[2], "--json") == 0;
  if (argc < 2 || argc > 3 || (argc == 3 && !as_json)) {
    std::fprintf(stderr, "usage: varnelith-convert FILE [--json]\n");
    return 2;
  }
  const auto result = vl::commands::build::route_conversion(argv[1], vl::core::ConversionOptions{});
  if (!result.ok()) {
    std::fprintf(stderr, "varnelith-convert: %s\n", result.error().text.c_str());
    return 1;
  }
  std::string out;
  if (as_json) {
    vl::json::Object record;
    record.append("status", vl::json::Value(std::string(vl::core::conversion_status_code(result->status))));
    record.append("issue_code", result->issue_code ? vl::json::Value(*result->issue_code) : vl::json::Value());
    record.append("markdown", vl::json::Value(result->markdown));
    out = vl::json::write_indented(vl::json::Value(std::move(record))) + "\n";
  } else {
    out = result->markdown;
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
