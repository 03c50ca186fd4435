// Selected local paths to openable ones: the Windows forms as pure text, the existence test that
// comes first, and the cut of long paths for log lines.
#include "context_pack/normalize_local_path.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_files.hpp"

namespace {

namespace fs = std::filesystem;
using vl::context_pack::normalize_local_path;
using vl::context_pack::normalize_local_path_text;
using vl::context_pack::shorten_for_log;
using vl::test::TempDir;

// Tables of input and expected output run through normalize_local_path_text, which only rewrites
// text, so Windows forms can be checked on a system that has no such paths. A single parameterised
// body serves all three tables, and each row becomes its own test. The two plain tests at the end
// cover what needs more than text: normalize_local_path, which prefers a path that exists as
// written, and shorten_for_log, which cuts by byte length.
struct Case {
  const char* input;
  const char* output;
};

class NormalizeLocalPathText : public testing::TestWithParam<Case> {};

TEST_P(NormalizeLocalPathText, Rewrites) {
  const auto& c = GetParam();
  EXPECT_EQ(normalize_local_path_text(c.input), c.output) << c.input;
}

INSTANTIATE_TEST_SUITE_P(
    FileUrls, NormalizeLocalPathText,
    testing::Values(Case{"FILE:///c:/Temp/x.txt", "c:/Temp/x.txt"}, Case{"file://localhost/C:/x", "C:/x"},
                    Case{"file://localhost///C:/x", "C:/x"}, Case{"File://LOCALHOST/c:\\x", "c:\\x"},
                    Case{"file:///home/x", "/home/x"}, Case{"file://", ""}, Case{"file://localhost", ""},
                    Case{"file:///C:/a%20b", "C:/a%20b"}, Case{"file://C:/x", "C:/x"},
                    Case{"file://server/share/x", "server/share/x"}, Case{"file:///C:", "/C:"},
                    // This system's absolute paths keep their root after "localhost".
                    Case{"file://localhost/home/x", "/home/x"}, Case{"file://localhost//srv/x", "/srv/x"}));

// A removed "\\?\" or "//?/" prefix also turns the remaining slashes into backslashes, while "/?/"
// leaves them alone. "/?/" is removed only before a letter, a colon and a separator, so "/?/C:"
// and "/?/1:/x" stay whole.
INSTANTIATE_TEST_SUITE_P(
    ExtendedAndDevicePaths, NormalizeLocalPathText,
    testing::Values(Case{"\\\\?\\UNC\\srv\\share\\d", "\\\\srv\\share\\d"},
                    Case{"\\\\?\\unc/srv/share", "\\\\srv\\share"}, Case{"\\\\?\\UNC\\", "\\\\"},
                    Case{"\\\\?\\C:/mixed\\sep", "C:\\mixed\\sep"}, Case{"//?/C:/Data", "C:\\Data"},
                    Case{"\\\\?\\C:\\Data", "C:\\Data"}, Case{"\\\\?\\", ""}, Case{"\\\\.\\C:\\x", "C:\\x"},
                    Case{"//./PhysicalDrive0", "PhysicalDrive0"}, Case{"/?/C:/Data", "C:/Data"},
                    Case{"/?/C:\\Data", "C:\\Data"}, Case{"/?/C:", "/?/C:"}, Case{"/?/1:/x", "/?/1:/x"}));

// Trimming covers Unicode white space too: the third row of blanks has U+3000 in front and U+00A0
// behind.
INSTANTIATE_TEST_SUITE_P(
    OtherTexts, NormalizeLocalPathText,
    testing::Values(Case{"C:/plain/path", "C:/plain/path"}, Case{"C:\\plain\\path", "C:\\plain\\path"},
                    Case{"\\\\server\\share\\x", "\\\\server\\share\\x"}, Case{"  C:\\x \t", "C:\\x"},
                    Case{"\xe3\x80\x80/tmp/x\xc2\xa0", "/tmp/x"}, Case{"", ""}, Case{" \n ", ""},
                    Case{"relative/name", "relative/name"}, Case{"/home/me/a.txt", "/home/me/a.txt"}));

TEST(NormalizeLocalPath, AnExistingPathComesBackUntouched) {
  TempDir dir;
  const std::string blanks = (dir.path() / " a.txt ").string();
  // The temporary stream closes at the end of this statement, so the file is on disk before the
  // existence test looks for it.
  std::ofstream(blanks) << "x";
  // Trimming first would drop the blank after ".txt" and name a file that does not exist.
  EXPECT_EQ(normalize_local_path(blanks).string(), blanks);
  // Missing: trimmed like any other text.
  // Built by appending: " " + std::string draws a false -Wrestrict from GCC 12 at -O3.
  std::string missing(" ");
  missing += (dir.path() / "b.txt").string();
  missing += ' ';
  EXPECT_EQ(normalize_local_path(missing).string(), (dir.path() / "b.txt").string());
  EXPECT_EQ(normalize_local_path("file://" + (dir.path() / "c.txt").string()).string(),
            (dir.path() / "c.txt").string());
}

TEST(ShortenForLog, CutsLongTextsOnACharacterBoundary) {
  // 512 bytes is the longest text that passes uncut. The number in the suffix is the count of
  // bytes left out: in the last long case, two for "é" and one for "b" give 3.
  EXPECT_EQ(shorten_for_log(std::string(512, 'a')), std::string(512, 'a'));
  EXPECT_EQ(shorten_for_log(std::string(513, 'a')), std::string(512, 'a') + "\xE2\x80\xA6(+1 chars)");
  EXPECT_EQ(shorten_for_log(std::string(600, 'a')), std::string(512, 'a') + "\xE2\x80\xA6(+88 chars)");
  // "é" takes bytes 511 and 512: the cut moves back before it.
  EXPECT_EQ(shorten_for_log(std::string(511, 'a') + "\xc3\xa9" + "b"),
            std::string(511, 'a') + "\xE2\x80\xA6(+3 chars)");
  EXPECT_EQ(shorten_for_log(""), "");
}

}  // namespace
