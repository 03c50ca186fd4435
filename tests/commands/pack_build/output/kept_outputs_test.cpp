// A file of the last pack is kept only when it holds what would be written, its time lines aside.
#include "commands/pack_build/output/kept_outputs.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_files.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;

TEST(KeptOutputs, LinesDifferOnlyByTheTimeOfATimeLine) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"body", "body", true},
      {"    generated_at: \"2026-12-17T14:26:25.9+00:00\"", "    generated_at: \"2026-12-18T09:00:00.1+00:00\"", true},
      {"  generated_on: \"2026-12-17T14:26:25Z\"", "  generated_on: \"2026-12-18T01:02:03Z\"", true},
      {"**Generated on:** 2026-12-17 14:26:25", "**Generated on:** 2026-12-18 01:02:03", true},
      // Other indents, other keys, or more than a time after the key.
      {"    generated_at: \"2026\"", "  generated_at: \"2027\"", false},
      {"    generated_at: \"2026\"", "    generated_on: \"2027\"", false},
      {"    generated_at: \"2026 a\"", "    generated_at: \"2026 b\"", false},
      {"  - Path: generated_on: 1", "  - Path: generated_on: 2", false},
      {"    generated_at: \"2026\"", "    generated_at: ", false},
      {"line one", "line two", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same_but_for_time(c.a, c.b), c.same) << c.a << " | " << c.b;
}

TEST(KeptOutputs, AFileHoldsThePiecesWithTimesOnlyInTheTimedOnes) {
  test::TempDir dir;
  const fs::path file = dir.path() / "part.md";
  test::write_file(file, "head\n**Generated on:** 2026-12-17 14:26:25\n\nbody\n**Generated on:** 2026-12-17 14:26:25\n");
  std::string buffer;
  auto holds = [&](std::string_view head, std::string_view body, const fs::path& path) {
    const std::string_view pieces[] = {head, body};
    return holds_but_for_times(path, pieces, 1, buffer);
  };
  EXPECT_TRUE(holds("head\n**Generated on:** 2026-12-18 01:02:03\n\n", "body\n**Generated on:** 2026-12-17 14:26:25\n", file));
  // A time in the body is the body's own text.
  EXPECT_FALSE(holds("head\n**Generated on:** 2026-12-18 01:02:03\n\n", "body\n**Generated on:** 2026-12-18 01:02:03\n", file));
  EXPECT_FALSE(holds("head\n**Generated on:** 2026-12-18 01:02:03\n\n", "body!\n**Generated on:** 2026-12-17 14:26:25", file));
  EXPECT_FALSE(holds("Head\n**Generated on:** 2026-12-17 14:26:25\n\n", "body\n**Generated on:** 2026-12-17 14:26:25\n", file));
  EXPECT_FALSE(holds("", "", dir.path() / "missing.md"));
  // A link in a part's place is never read as the part.
  fs::create_symlink(file, dir.path() / "link.md");
  EXPECT_FALSE(holds("head\n**Generated on:** 2026-12-17 14:26:25\n\n", "body\n**Generated on:** 2026-12-17 14:26:25\n",
                     dir.path() / "link.md"));
}

}  // namespace
}  // namespace vl::commands::build
