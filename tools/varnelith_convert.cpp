// varnelith-convert FILE... [--json]: converts local files through the build's per-format router
// and prints their Markdown in order, or with --json their result records (status, issue code,
// markdown; an array when there are several). Several files are converted together, as a build's
// processing stage converts them: one converting thread per core, each with its own worker, and a
// long PDF's pages spread over the cores that are free.
// For tests and benchmarks; not part of the shipped application.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "commands/pack_build/processing/conversion_route.hpp"
#include "json/record.hpp"
#include "json/value.hpp"
#include "json/writer.hpp"
#include "model/conversion_issue.hpp"
#include "utils/parallel_for.hpp"

namespace {

vl::json::Value record_of(const vl::core::ConvertedDocument& doc) {
  vl::json::Object record;
  record.append("status", vl::json::Value(std::string(vl::core::conversion_status_code(doc.status))));
  record.append("issue_code", doc.issue_code ? vl::json::Value(*doc.issue_code) : vl::json::Value());
  record.append("markdown", vl::json::Value(doc.markdown));
  return vl::json::Value(std::move(record));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<vl::core::ConversionJob> jobs;
  bool as_json = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--json") == 0 && i == argc - 1 && i > 1) {
      as_json = true;
    } else {
      jobs.push_back({argv[i], vl::core::ConversionOptions{}});
    }
  }
  if (jobs.empty()) {
    std::fprintf(stderr, "usage: varnelith-convert FILE... [--json]\n");
    return 2;
  }
  std::vector<vl::Result<vl::core::ConvertedDocument>> results(jobs.size(), vl::fail_text("not converted"));
  vl::utils::parallel_for(jobs.size(), std::max(1u, std::thread::hardware_concurrency()), [&](std::size_t i) {
    results[i] = vl::commands::build::route_conversion(jobs[i].path, jobs[i].options);
  }, 1);
  int code = 0;
  vl::json::Array records;
  std::string out;
  for (const auto& result : results) {
    if (!result.ok()) {
      std::fprintf(stderr, "varnelith-convert: %s\n", result.error().text.c_str());
      code = 1;
      continue;
    }
    if (as_json) {
      records.push_back(record_of(*result));
    } else {
      out += result->markdown;
    }
  }
  if (as_json && results.size() == 1 && !records.empty()) {
    out = vl::json::write_indented(std::move(records.front())) + "\n";
  } else if (as_json && results.size() > 1) {
    out = vl::json::write_indented(vl::json::Value(std::move(records))) + "\n";
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return code;
}
