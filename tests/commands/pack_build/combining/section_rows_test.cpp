// The section rows written behind the build: a file's rows replace its earlier ones in the order
// handed over, and the first failed write is kept, stops the writing and leaves the rows before it.
#include "commands/pack_build/combining/section_rows.hpp"

#include <gtest/gtest.h>

#include "commands/project_fixture.hpp"
#include "store/file_metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/provenance.hpp"
#include "utils/test_env.hpp"

namespace vl::commands::build {
namespace {

class SectionRows : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    id_ = test::project_selecting({});
    auto author = store::ensure_default_author(id_);
    ASSERT_TRUE(author.ok());
    author_ = *author;
  }

  FileSectionRows rows_of(const std::string& file_id, std::vector<std::string> section_ids) {
    FileSectionRows rows{.file_id = file_id};
    std::int32_t index = 0;
    for (const std::string& s : section_ids) {
      rows.sections.push_back({s, file_id, author_, "hash-" + s, index, index * 10, index * 10 + 9, 3, 1});
      rows.spans.push_back({s, index * 10, index * 10 + 9});
      ++index;
    }
    return rows;
  }

  std::vector<std::string> stored() {
    std::vector<std::string> out;
    auto sections = store::list_sections(id_);
    EXPECT_TRUE(sections.ok());
    for (const auto& s : *sections) out.push_back(s.file_id + "/" + s.section_id);
    return out;
  }

  std::string id_;
  std::string author_;
};

TEST_F(SectionRows, AFilesRowsReplaceItsEarlierOnesAndRedactionsFollowTheirSections) {
  auto writer = SectionRowWriter::open(id_);
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  (*writer)->add(rows_of("f1", {"s1", "s2"}));
  (*writer)->add(rows_of("f2", {"s3"}));
  FileSectionRows again = rows_of("f1", {"s4"});
  again.redactions.push_back({"Ann", "[NAME]", "r1", 2});
  (*writer)->add(std::move(again));
  ASSERT_TRUE((*writer)->finish().ok());
  EXPECT_FALSE((*writer)->failure());
  EXPECT_EQ(stored(), (std::vector<std::string>{"f1/s4", "f2/s3"}));
  auto map = store::export_redaction_map(id_);
  ASSERT_TRUE(map.ok());
  EXPECT_NE(map->find("\"s4\""), std::string::npos) << *map;
}

// More files than the writer holds at once: the build waits for room and every row arrives.
TEST_F(SectionRows, ManyMoreFilesThanTheQueueHoldsAreAllWritten) {
  auto writer = SectionRowWriter::open(id_);
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  for (int i = 0; i < 3000; ++i) (*writer)->add(rows_of("f" + std::to_string(i), {"s" + std::to_string(i)}));
  ASSERT_TRUE((*writer)->finish().ok());
  EXPECT_EQ(stored().size(), 3000u);
}

TEST_F(SectionRows, TheFirstFailureIsKeptAndTheRowsBeforeItStay) {
  auto writer = SectionRowWriter::open(id_);
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  (*writer)->add(rows_of("f1", {"s1"}));
  (*writer)->add(rows_of("f2", {"s1"}));  // another file's section id: the primary key refuses it
  (*writer)->add(rows_of("f3", {"s3"}));
  const Result<void> finished = (*writer)->finish();
  ASSERT_FALSE(finished.ok());
  EXPECT_EQ(finished.error().text.rfind("Failed to insert sections: ", 0), 0u) << finished.error().text;
  EXPECT_EQ((*writer)->failure(), finished.error().text);
  (*writer)->add(rows_of("f4", {"s4"}));  // after the failure nothing more is written
  EXPECT_FALSE((*writer)->finish().ok());
  EXPECT_EQ(stored(), (std::vector<std::string>{"f1/s1"}));
}

}  // namespace
}  // namespace vl::commands::build
