// File-system replies: key order, nulls for absent values, nested children, the extension rule.
#include "model/file_system_replies.hpp"

#include <gtest/gtest.h>

namespace {

using namespace vl::model;
using vl::json::to_compact;

// Absent values are written as null rather than left out, so a reader of the JSON finds the same
// seven keys on files and folders alike. Children go through the same writer as their parent,
// which is why the nested objects repeat the full key list.
TEST(DirectoryTreeEntry, WritesEveryKeyInOrderWithNulls) {
  DirectoryTreeEntry file{"/r/b.txt", "b.txt", true, false, 12, "2024-03-05 14:07:09", std::nullopt};
  // The folder's children are unset, not an empty vector, so the output says null.
  DirectoryTreeEntry empty_dir{"/r/A", "A", false, true, std::nullopt, "2024-03-05 14:07:10", std::nullopt};
  // Children come out in the order of this vector.
  DirectoryTreeEntry root{"/r", "r", false, true, std::nullopt, "2024-03-05 14:07:11",
                          std::vector<DirectoryTreeEntry>{empty_dir, file}};
  EXPECT_EQ(to_compact(file),
            R"({"path":"/r/b.txt","name":"b.txt","is_file":true,"is_dir":false,"size":12,)"
            R"("modified":"2024-03-05 14:07:09","children":null})");
  EXPECT_EQ(to_compact(root),
            R"({"path":"/r","name":"r","is_file":false,"is_dir":true,"size":null,"modified":"2024-03-05 14:07:11",)"
            R"("children":[{"path":"/r/A","name":"A","is_file":false,"is_dir":true,"size":null,)"
            R"("modified":"2024-03-05 14:07:10","children":null},)"
            R"({"path":"/r/b.txt","name":"b.txt","is_file":true,"is_dir":false,"size":12,)"
            R"("modified":"2024-03-05 14:07:09","children":null}]})");
}

// A flat listing carries `extension` where the tree carries `children`; the six keys before it are
// the same.
TEST(FileEntry, WritesExtensionInPlaceOfChildren) {
  // The size is 2^64 - 1, the largest unsigned 64-bit value. It must come out digit for digit: a
  // detour through a double would round it to 18446744073709551616.
  FileEntry entry{"/r/report.PDF", "report.PDF", true, false, 18446744073709551615ull, "2024-01-01 00:00:00",
                  "PDF"};
  EXPECT_EQ(to_compact(entry),
            R"({"path":"/r/report.PDF","name":"report.PDF","is_file":true,"is_dir":false,)"
            R"("size":18446744073709551615,"modified":"2024-01-01 00:00:00","extension":"PDF"})");
  FileEntry folder{"/r/old.backup", "old.backup", false, true, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(to_compact(folder),
            R"({"path":"/r/old.backup","name":"old.backup","is_file":false,"is_dir":true,"size":null,)"
            R"("modified":null,"extension":null})");
}

// The extension is the text after the last dot, with its case kept: "archive.tar.gz" gives "gz"
// and "a..b" gives "b". A trailing dot gives an empty string, which differs from none. A name
// without a dot, a name whose only dot comes first, "..", and a directory of any spelling give
// none. ".env.local" has a second dot, so it gives "local".
TEST(FileEntry, ExtensionRule) {
  const struct {
    std::string_view name;
    bool is_dir;
    std::optional<std::string> extension;
  } cases[] = {
      {"report.PDF", false, "PDF"}, {"archive.tar.gz", false, "gz"}, {".env", false, std::nullopt},
      {"notes.", false, ""},        {"README", false, std::nullopt}, {"old.backup", true, std::nullopt},
      {".env.local", false, "local"}, {"..", false, std::nullopt},   {"a..b", false, "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(file_entry_extension(c.name, c.is_dir), c.extension);
  }
}

TEST(PathReplies, WriteNullErrorAndTypes) {
  // The second path holds one backslash; JSON escapes it, so the expected raw text shows two.
  const std::vector<PathValidation> checks = {{"/a", true, std::nullopt},
                                              {"rel\\b", false, std::string(path_does_not_exist)}};
  EXPECT_EQ(to_compact(checks),
            R"([{"path":"/a","exists":true,"error":null},{"path":"rel\\b","exists":false,"error":"Path does not exist"}])");
  EXPECT_EQ(to_compact(std::vector<PathValidation>{}), "[]");
  EXPECT_EQ(to_compact(PathTypeInfo{"/a", false, true}), R"({"path":"/a","is_file":false,"is_dir":true})");
}

}  // namespace
