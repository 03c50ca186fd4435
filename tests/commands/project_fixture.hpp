// A new project in the test's app data, selecting the given paths, and the folder of its pack.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/project.hpp"
#include "store/metadata.hpp"
#include "store/project_changes.hpp"
#include "utils/app_dirs.hpp"

namespace vl::test {

// The new project's id; its creation log line is kept off the test's output.
inline std::string project_selecting(const std::vector<std::string>& selected) {
  testing::internal::CaptureStderr();
  auto created = store::create_new_project("P", std::nullopt, "folder");
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(created.ok());
  model::ProjectUpdates updates;
  updates.selected_paths = selected;
  EXPECT_TRUE(store::update_project_record(created->project_id, updates).ok());
  return created->project_id;
}

// Where the project's pack is written, in the library folder.
inline std::filesystem::path pack_folder(const std::string& id) {
  auto project = store::load_project_metadata(id);
  return *utils::library_root_dir() / project->internal_folder_name;
}

}  // namespace vl::test
