// Selected local paths as the file system can open them (part of the local-path scanning of the
// pack library): plain and mixed-slash Windows paths, file URLs, extended-length ("\\?\") and
// device ("\\.\") forms; and the cut of a long path for a log line.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vl::context_pack {

// A text that names something on disk (links followed) comes back unchanged, blanks and all;
// any other text goes through normalize_local_path_text. Never fails: what no rule recognises
// comes back trimmed, and the caller's own existence test decides.
std::filesystem::path normalize_local_path(std::string_view text);

// The rules alone, as pure text (no file-system access), in this order:
//  1. Unicode white space trimmed; an empty text stays empty.
//  2. "/?/" before a drive letter, ":" and a slash is dropped.
//  3. "file://" (ASCII case ignored) is dropped; "localhost" after it too, with the slashes that
//     follow it before a drive path, and all but one of them otherwise (an absolute path of this
//     system keeps its root); one "/" before a drive letter, ":" and a slash is dropped. Slashes
//     and percent escapes are not touched, and another host stays the first part of the path.
//  4. "\\?\UNC\" (either slash, "UNC" in any case) becomes "\\"; "\\?\" and "\\.\" are dropped;
//     in these forms every "/" becomes "\".
//  5. Anything else comes back trimmed, with its own separators.
std::string normalize_local_path_text(std::string_view text);

// Texts up to 512 bytes whole; longer ones cut to at most 512 bytes on a character boundary,
// followed by "…(+{n} chars)", n being the number of bytes left out.
std::string shorten_for_log(std::string_view text);
inline constexpr std::size_t log_path_bytes = 512;

}  // namespace vl::context_pack
