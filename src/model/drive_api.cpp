// Readers of Drive reply bodies and the conversion of a Drive file into the front end's record.
#include "model/drive_api.hpp"

#include <utility>

namespace vl::model {

Result<DriveApiFileList> parse_drive_file_list(std::string_view body) { return json::read_text<DriveApiFileList>(body); }

Result<DriveApiFile> parse_drive_file(std::string_view body) { return json::read_text<DriveApiFile>(body); }

DriveFileInfo drive_file_info_from_api(DriveApiFile file) {
  DriveFileInfo info;
  info.id = std::move(file.id);
  info.name = std::move(file.name);
  info.mime_type = std::move(file.mime_type);
  info.size = parse_drive_size(file.size);
  info.modified_time = std::move(file.modified_time);
  info.parents = std::move(file.parents).value_or(std::vector<std::string>{});
  info.web_view_link = std::move(file.web_view_link);
  info.icon_link = std::move(file.icon_link);
  info.thumbnail_link = std::move(file.thumbnail_link);
  return info;
}

}  // namespace vl::model
