// Context-pack format on a 50 MB combined text: the navigation emitter, the split into parts, the
// bundle index, and the validation of every bundle the split gives.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "context_pack/bundle_index.hpp"
#include "context_pack/bundle_layout.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "context_pack/export_frontmatter.hpp"
#include "context_pack/pack_navigation.hpp"

namespace {

using namespace vl::context_pack;

// Makes one repeatable set of documents, joins them into a combined text with its navigation, and
// times the stages that turn that text into bundles. The documents and the combined text are
// function statics, built on first use and shared by the benchmarks, so any one of them can be run
// alone. Combining is both the source of that shared text and the work timed for the navigation
// emitter. Splitting, indexing and front matter are timed separately, and one benchmark runs
// split, front matter, assembly and validation in sequence.
constexpr std::size_t corpus_bytes = 50'000'000;

// The first four fields are what begin_doc receives; body follows the text it returns.
struct Document {
  std::string file_id, name, kind, source, body;
};

// Documents of 2 KB to 40 KB: headings, paragraphs, short lines, some non-ASCII text and now and
// then a long line without breaks, as converters produce them.
const std::vector<Document>& corpus() {
  // The lambda runs once, on the first call, and later calls return the same vector, so references
  // to it stay valid for the whole run.
  static const std::vector<Document> docs = [] {
    std::vector<Document> out;
    // The fixed seed and plain remainders give the same documents on every run and with every
    // standard library; the results of the library's distributions may differ between
    // implementations.
    std::mt19937 rng(42);
    const char* kinds[] = {"pdf", "markdown", "email", "web", "document"};
    const std::string paragraph =
        "The quarterly review covered revenue, churn and the hiring plan. Each team reported progress "
        "against its goals, and the open risks were assigned owners.\n";
    // The literal is split before "cisions" because a hex escape takes in every hex digit that
    // follows, and c is one: unsplit, \xA9c would be read as a single escape.
    const std::string accented = "R\xC3\xA9sum\xC3\xA9 des d\xC3\xA9" "cisions \xE2\x80\x94 \xC3\xA9quipe \xE2\x82\xAC.\n";
    std::size_t total = 0;
    for (int k = 0; total < corpus_bytes; ++k) {
      Document d;
      d.file_id = "file-" + std::to_string(k);
      d.name = "Document " + std::to_string(k);
      d.kind = kinds[k % 5];
      d.source = "folder/sub/" + d.name + ".pdf";
      // Gives a target of 2,000 to 39,999 bytes. The loop below stops once the body has reached
      // it, so the last piece may carry the body past it, by less than 3,200 bytes.
      const std::size_t size = 2'000 + rng() % 38'000;
      d.body = "Title: " + d.name + "\n\n";
      while (d.body.size() < size) {
        // One piece in six is a heading, one an accented line, one a long unbroken line of 200 to
        // 3,199 characters, and the other three are paragraphs.
        switch (rng() % 6) {
          case 0: d.body += "\n## Section " + std::to_string(rng() % 100) + "\n\n"; break;
          case 1: d.body += accented; break;
          case 2: d.body += std::string(200 + rng() % 3000, 'x') + "\n"; break;
          default: d.body += paragraph; break;
        }
      }
      // Has to come before the move, which leaves d.body unspecified. Headers added later by the
      // emitter are not in this total.
      total += d.body.size();
      out.push_back(std::move(d));
    }
    return out;
  }();
  return docs;
}

// The navigation describes exactly this text, so the two are kept and passed on together.
struct Combined {
  std::string text;
  ContextPackNavigationV1 navigation;
};

Combined combine() {
  CombineNavEmitter emitter("# File Structure\n");
  Combined c;
  // Reserves 50,000,000 + 1,000,000 bytes, the extra 2% for headers, so that growing the string
  // does not weigh on the timing.
  c.text.reserve(corpus_bytes + corpus_bytes / 50);
  for (const Document& d : corpus()) {
    // For each document the order is begin_doc, its text, the body, then finish_doc with the same
    // body; the navigation matches the text only if both see the same bytes.
    c.text += *emitter.begin_doc(d.file_id, d.name, d.kind, d.source);
    c.text += d.body;
    (void)emitter.finish_doc(d.body);
  }
  // Called on an rvalue, so it uses the emitter up and must come after the last document.
  c.navigation = *std::move(emitter).into_navigation_v1();
  return c;
}

const Combined& combined() {
  static const Combined c = combine();
  return c;
}

void BM_NavigationEmitter(benchmark::State& state) {
  // Builds the documents before the clock starts; otherwise the first combine() would pay for
  // generating them.
  corpus();
  for (auto _ : state) {
    Combined c = combine();
    benchmark::DoNotOptimize(c.text.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(combined().text.size()));
  state.counters["documents"] = static_cast<double>(corpus().size());
}

void BM_SplitIntoParts(benchmark::State& state) {
  const std::string& text = combined().text;
  std::size_t parts = 0;
  for (auto _ : state) {
    // Returns the parts as strings of their own, so copying the text is included, unlike in the
    // view-based split below.
    const auto out = split_into_parts(text, part_target_bytes, part_hard_limit_bytes);
    parts = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["parts"] = static_cast<double>(parts);
}

// The same parts as views of the text, as the pack build's splitting stage takes them.
void BM_SplitIntoPartViews(benchmark::State& state) {
  const std::string& text = combined().text;
  std::size_t parts = 0;
  for (auto _ : state) {
    // The views point into text, which lives in the static Combined and so outlives them.
    const auto out = split_into_part_views(text, part_target_bytes, part_hard_limit_bytes);
    parts = out.parts.size();
    benchmark::DoNotOptimize(out.parts.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
  state.counters["parts"] = static_cast<double>(parts);
}

void BM_BuildIndex(benchmark::State& state) {
  const Combined& c = combined();
  for (auto _ : state) {
    auto index = build_index_from_combined(c.navigation, c.text, true);
    benchmark::DoNotOptimize(index.ok());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.text.size()));
}

// The front matter of every bundle of the pack: the whole pack's index.
ExportV3Frontmatter pack_front_matter() {
  const Combined& c = combined();
  // Part and total_parts are left alone here; a caller that writes bundles sets them for each
  // part.
  ExportV3Frontmatter fm;
  fm.varnelith.schema_version = "v3";
  fm.varnelith.project_name = "Benchmark";
  fm.varnelith.context_pack_id = "p-1";
  fm.varnelith.generated_at = "2025-03-07T10:00:00+00:00";
  fm.varnelith.version = 1;
  fm.varnelith_instructions.purpose = "Purpose.";
  fm.varnelith_instructions.traversal = default_traversal();
  fm.varnelith_instructions.consent_directive = "Directive.";
  fm.varnelith_index = *build_index_from_combined(c.navigation, c.text, false);
  return fm;
}

// What the export does after the index: split, then for every part a front matter with the whole
// pack's index, the assembled bundle, and its validation (which reads the YAML back).
void BM_SplitAndValidateBundles(benchmark::State& state) {
  const Combined& c = combined();
  // Made before the loop, so building the index is not timed here. It is not const because the
  // part number changes for each bundle.
  ExportV3Frontmatter fm = pack_front_matter();
  const std::string overview = overview_text();
  std::size_t parts = 0;
  for (auto _ : state) {
    const PartViews split = split_into_part_views(c.text, part_target_bytes, part_hard_limit_bytes);
    parts = split.parts.size();
    std::vector<std::string_view> content;
    for (std::size_t k = 0; k < parts; ++k) {
      // Parts are numbered from 1, and the total is known only after the split, so a front matter
      // cannot be written earlier. With 3 parts, k = 0 gives part 1 of 3.
      fm.varnelith.part = static_cast<std::uint32_t>(k + 1);
      fm.varnelith.total_parts = static_cast<std::uint32_t>(parts);
      const std::string block = *serialize_front_matter_v3(fm);
      // The vector is reused from part to part; clearing it keeps its capacity.
      content.clear();
      add_part_pieces(split.parts[k], content);
      content.emplace_back("\n");
      const std::string bundle = assemble_bundle_body(block, content, "Appendix.\n", overview);
      if (!validate_bundle_v3(bundle).ok()) state.SkipWithError("a bundle failed validation");
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.text.size()));
  state.counters["parts"] = static_cast<double>(parts);
  state.counters["index_entries"] = static_cast<double>(fm.varnelith_index.size());
}

// The front matter of one bundle alone, written and read back.
void BM_FrontMatterWrite(benchmark::State& state) {
  const ExportV3Frontmatter fm = pack_front_matter();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = serialize_front_matter_v3(fm)->size();
  state.counters["yaml_bytes"] = static_cast<double>(bytes);
}

void BM_FrontMatterRead(benchmark::State& state) {
  const std::string block = *serialize_front_matter_v3(pack_front_matter());
  // Drops the first 4 and last 5 characters that surround the YAML: a block of 100 characters
  // leaves 91, from position 4 to 94.
  const std::string yaml = block.substr(4, block.size() - 9);
  for (auto _ : state) benchmark::DoNotOptimize(parse_front_matter_v3(yaml).ok());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(yaml.size()));
}

// The split and the body checks of validation (Content ids, in-order slice), without the YAML.
void BM_SplitAndCheckContent(benchmark::State& state) {
  const Combined& c = combined();
  for (auto _ : state) {
    const auto split = split_into_parts(c.text, part_target_bytes, part_hard_limit_bytes);
    for (const std::string& part : split) {
      // Adds just the two headings around the part in place of a full bundle; joining these
      // strings is part of the measured time.
      benchmark::DoNotOptimize(content_ctx_ids("## Content\n\n" + part + "\n## Machine-Oriented Appendix\n\n").ok());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(c.text.size()));
}

}  // namespace

BENCHMARK(BM_NavigationEmitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitIntoParts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitIntoPartViews)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndValidateBundles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SplitAndCheckContent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontMatterWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrontMatterRead)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();


