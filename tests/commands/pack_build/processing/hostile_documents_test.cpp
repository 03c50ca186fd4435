// Crafted documents that stall, exhaust or crash a parser: each conversion ends within its
// deadline with a text that says why, and a build over all of them beside good files completes
// with the good files converted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "model/project.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "support/docx_builder.hpp"
#include "support/epub_builder.hpp"
#include "support/event_sinks.hpp"
#include "support/hanging_worker.hpp"
#include "support/pdf_builder.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_files.hpp"
#include "support/zip_builder.hpp"
#include "utils/app_dirs.hpp"
#include "utils/test_env.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Far above what each file takes on an idle machine (under a second), for loaded test machines.
constexpr auto deadline = 15s;

std::string zip_of(const std::vector<test::ZipPart>& parts) {
  std::vector<test::ZipBuildEntry> entries;
  // Method 0 stays stored, and any other value becomes 8, which is deflate in the zip format.
  for (const auto& p : parts) entries.push_back({p.name, p.content, static_cast<std::uint16_t>(p.method == 0 ? 0 : 8)});
  return test::build_zip(entries);
}

std::string nested(std::string_view open, std::string_view close, std::size_t levels, std::string_view inside) {
  std::string out;
  // The final size is known beforehand. A million levels of <div> and </div> take 11 bytes each,
  // about 11 MB, and reserving them avoids repeated copying while the string grows.
  out.reserve(levels * (open.size() + close.size()) + inside.size());
  for (std::size_t i = 0; i < levels; ++i) out += open;
  out += inside;
  for (std::size_t i = 0; i < levels; ++i) out += close;
  return out;
}

// An empty failure means that the conversion must succeed. sparse.csv also leaves it empty, but
// the test handles that file by name.
struct Crafted {
  std::string name;
  std::string bytes;  // empty for the sparse file
  // The failure text the conversion ends with; empty: the converter answers with a document.
  std::string failure;
};

std::vector<Crafted> crafted_files() {
  std::vector<Crafted> c;
  // A parser that recurses once per bracket would need 40,000 nested calls for this list. The
  // document must still convert.
  c.push_back({"deep-front-matter.md",
               "---\nvarnelith: " + nested("[", "]", 40'000, "") + "\n---\n# Notes\n\nFront matter text\n", ""});
  c.push_back({"deep.html", "<html><body>" + nested("<div>", "</div>", 1'000'000, "Deep text") + "</body></html>", ""});
  namespace epub = test::epub;
  c.push_back({"deep.epub",
               zip_of(epub::book_parts(
                   epub::package_xml("<dc:title>Deep</dc:title>", epub::item("c1", "c1.xhtml"), epub::itemref("c1")),
                   {{"OEBPS/c1.xhtml", epub::xhtml(nested("<div>", "</div>", 1'000'000, "Deep chapter"))}})),
               ""});
  // Each level opens two elements, so 500,000 levels nest a million elements, as many as in the
  // HTML and EPUB files.
  c.push_back({"deep.docx",
               zip_of(test::docx::docx_parts(test::docx::document(
                   nested("<w:sdt><w:sdtContent>", "</w:sdtContent></w:sdt>", 500'000, test::docx::para(test::docx::run("x")))))),
               ""});
  // Each entity repeats the one before it ten times: lol1 stands for 10 words, lol2 for 100, lol3
  // for 1,000 and lol9 for 10,000, which is 30,000 characters from a few hundred.
  c.push_back({"laughs.xml",
               "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\">"
               "<!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">"
               "<!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">"
               "<!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">"
               "<!ENTITY lol9 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">]><lolz>&lol9;</lolz>",
               ""});
  // One entry that inflates to 1 GiB of zeros from about a megabyte.
  {
    test::ZipBuildEntry bomb{"word/document.xml", std::string(), 8};
    // 64u << 20 is 67,108,864 bytes of zeros. They are deflated here at level 9 and placed in the
    // entry directly, while its plain content stays empty.
    bomb.compressed = test::deflate_raw(std::string(64u << 20, '\0'), 9);
    // The declared size matches what the data inflates to, so the entry is consistent and its size
    // is the sole difficulty.
    bomb.declared_size = 64u << 20;
    c.push_back({"bomb.docx", test::build_zip({bomb}), ""});
  }
  // The PDF itself is well formed. The hang comes from the worker that SetUp installs for this
  // file name, so renaming the file here means renaming it there too.
  c.push_back({"loop.pdf", test::build_pdf({test::FixturePage{test::text_lines({"never read"})}}),
               core::conversion_stopped_after(deadline)});
  // Carries no bytes because SetUp writes this file and stretches it on disk, which avoids holding
  // two gigabytes in memory.
  c.push_back({"sparse.csv", "", ""});
  return c;
}

// Writes the crafted files into a source folder and puts short conversion limits in force for each
// test. The limits belong to the process and not to the fixture, so they are saved first and put
// back afterwards.
class HostileDocuments : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    sources_ = root_.path() / "sources";
    fs::create_directories(sources_);
    // Must be in place before a conversion starts, or loop.pdf would go to an ordinary worker and
    // convert normally.
    env_.set("VARNELITH_CONVERSION_WORKER", test::worker_hanging_on(root_.path(), "loop.pdf").string());
    saved_ = core::conversion_limits();
    // 1ull << 30 is 1,073,741,824 bytes, well below the 2,000,000,000 bytes of sparse.csv.
    core::set_conversion_limits({deadline, 1ull << 30});
    for (const Crafted& c : crafted()) {
      const fs::path path = sources_ / c.name;
      if (c.name == "sparse.csv") {
        std::ofstream(path) << "a,b\n1,2\n";
        // Growing a file with truncate adds a range that reads as zeros, and file systems with
        // sparse files store almost nothing for it. The stream above is a temporary, so its two
        // rows are already flushed and closed.
        ASSERT_EQ(::truncate(path.c_str(), 2'000'000'000), 0);
      } else {
        std::ofstream(path, std::ios::binary) << c.bytes;
      }
    }
  }
  void TearDown() override {
    // Without this, the 15 s and 1 GiB limits would stay in force for later tests in the same
    // process.
    core::set_conversion_limits(saved_);
    test::AppDataTest::TearDown();
  }

  // Made once: a million nested elements take a moment to write out.
  static const std::vector<Crafted>& crafted() {
    static const std::vector<Crafted> files = crafted_files();
    return files;
  }

  fs::path sources_;
  test::ScopedEnv env_;
  core::ConversionLimits saved_;
};

TEST_F(HostileDocuments, EachConversionEndsWithinItsDeadlineWithItsText) {
  for (const Crafted& c : crafted()) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    // Google Test allows one stderr capture at a time, so each one is ended before the next file
    // begins.
    testing::internal::CaptureStderr();
    const auto result = route_conversion(sources_ / c.name, {});
    testing::internal::GetCapturedStderr();
    // The extra 3 s cover stopping the worker and returning the error, so loop.pdf may take up to
    // 18 s in all.
    EXPECT_LT(std::chrono::steady_clock::now() - start, deadline + 3s);
    if (c.name == "sparse.csv") {
      // Two gigabytes do not fit in the worker's memory: the converter refuses or the limit holds.
      if (!result.ok()) {
        // Either limit may be hit first, depending on the machine, so both texts are accepted.
        EXPECT_TRUE(result.error().text.ends_with(core::conversion_ran_out_of_memory) ||
                    result.error().text.ends_with(core::conversion_stopped_after(deadline)))
            << result.error().text;
      }
    } else if (c.failure.empty()) {
      EXPECT_TRUE(result.ok()) << result.error().text;
    } else {
      ASSERT_FALSE(result.ok());
      EXPECT_TRUE(result.error().text.ends_with(c.failure)) << result.error().text;
    }
  }
}

// Runs a whole build over one folder, to show that a file whose conversion is stopped costs the
// others nothing. Success is judged by the result, the completion event and the documents written
// to "individual".
TEST_F(HostileDocuments, ABuildOverThemAndGoodFilesCompletesWithTheGoodFilesConverted) {
  std::ofstream(sources_ / "good-text.txt") << "Good text file\n";
  std::ofstream(sources_ / "good-page.html") << "<html><body><main><p>Good web page</p></main></body></html>";
  std::ofstream(sources_ / "good-pdf.pdf", std::ios::binary)
      << test::build_pdf({test::FixturePage{test::text_lines({"Good pdf text"})}});
  // Small files on both sides of the hostile ones, enough that files go to the workers in
  // batches: a hostile file's batch mates are converted all the same.
  for (int i = 0; i < 30; ++i) {
    std::ofstream(sources_ / ("a-" + std::to_string(i) + ".txt")) << "Early note " << i << "\n";
    std::ofstream(sources_ / ("z-" + std::to_string(i) + ".txt")) << "Late note " << i << "\n";
  }

  testing::internal::CaptureStderr();
  auto created = store::create_new_project("P", std::nullopt, "folder");
  ASSERT_TRUE(created.ok());
  model::ProjectUpdates updates;
  // The selection is the folder, so the build finds 71 files by itself: 8 crafted ones, 3 good
  // ones of different formats and 60 short notes.
  updates.selected_paths = std::vector<std::string>{sources_.string()};
  ASSERT_TRUE(store::update_project_record(created->project_id, updates).ok());
  test::RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  const Result<void> built = build_context_pack(sink, {created->project_id, false, false});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.ok()) << built.error().text << log;
  // 120 s is what eight crafted files would need if each used its full 15 s one after the other.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 120s);

  bool completed = false;
  // The event is checked apart from the result, because a listener learns of the end through the
  // event.
  for (const auto& e : sink.events()) completed = completed || e.name == "varnelith-complete";
  EXPECT_TRUE(completed) << log;
  const auto project = store::load_project_metadata(created->project_id);
  // The folder is named after the stored internal name and not after the title "P", so the project
  // is loaded again to find it.
  const fs::path individual = *utils::library_root_dir() / project->internal_folder_name / "individual";
  for (const auto& [name, wanted] : std::vector<std::pair<std::string, std::string>>{
           {"good-text.md", "Good text file"}, {"good-page.md", "Good web page"}, {"good-pdf.md", "Good pdf text"}}) {
    const std::string text = test::read_file(individual / name);
    EXPECT_NE(text.find(wanted), std::string::npos) << name << ": " << text;
  }
  for (int i = 0; i < 30; ++i) {
    const std::string early = test::read_file(individual / ("a-" + std::to_string(i) + ".md"));
    const std::string late = test::read_file(individual / ("z-" + std::to_string(i) + ".md"));
    EXPECT_NE(early.find("Early note " + std::to_string(i)), std::string::npos) << early;
    EXPECT_NE(late.find("Late note " + std::to_string(i)), std::string::npos) << late;
  }
  // The stopped file still gets a document, which gives the reason in place of the text. The 15 is
  // written out here, so it must change together with `deadline`.
  const std::string loop = test::read_file(individual / "loop.md");
  EXPECT_NE(loop.find("Conversion stopped after 15 s"), std::string::npos) << loop;
}

}  // namespace
}  // namespace vl::commands::build
