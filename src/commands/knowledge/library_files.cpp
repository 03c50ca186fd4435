// Home folder, file facts, fingerprints and data URLs of the e-book libraries.
#include "commands/knowledge/library_files.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "platform/app_paths.hpp"
#include "utils/base64.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "varnelith_core/converted_document.hpp"

namespace vl::commands::knowledge {

// Answers small questions about the files of a library: where the home folder is, how old and
// large a file is, and whether a path stays inside a root. The facts from read_file_facts feed
// file_fingerprint, which hashes them with the path and does not read the contents, so a file that
// is merely touched gets a new fingerprint.
Result<std::filesystem::path> home_folder() {
  for (const char* name : {platform::home_variable, platform::user_profile_variable}) {
    auto value = platform::environment_value(name);
    if (value && text::is_valid_utf8(*value)) return std::filesystem::path(*value);
  }
  return fail("Could not determine home directory");
}

Result<FileFacts> read_file_facts(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail_text(utils::os_error_text(errno));
  FileFacts facts;
  facts.modified_seconds = st.st_mtim.tv_sec > 0 ? static_cast<std::int64_t>(st.st_mtim.tv_sec) : 0;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  return facts;
}

bool lies_inside(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::error_code ec;
  const std::filesystem::path real_root = std::filesystem::canonical(root, ec);
  if (ec) return false;
  const std::filesystem::path real_path = std::filesystem::canonical(path, ec);
  // A path that does not exist cannot be resolved and counts as outside.
  if (ec) return false;
  // Whole path components are compared, not characters: with the root /a/lib, /a/library/x differs
  // at the second name and is outside, while /a/lib/x uses up the root and leaves x. The second
  // condition below rules out the root itself.
  auto [left, right] = std::mismatch(real_root.begin(), real_root.end(), real_path.begin(), real_path.end());
  return left == real_root.end() && right != real_path.end();
}

std::string path_text(const std::filesystem::path& path) { return text::decode_utf8_lossy(path.native()); }

std::string file_fingerprint(std::string_view path, const FileFacts& facts) {
  return core::sha256_hex(fmt::format("{}:{}:{}", path, facts.modified_seconds, facts.size));
}

std::string image_data_url(std::string_view mime, std::string_view bytes) {
  return fmt::format("data:{};base64,{}", mime, utils::base64_encode(bytes));
}

}  // namespace vl::commands::knowledge
