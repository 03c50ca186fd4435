// Knowledge-library and web-source commands: calibre, Adobe Digital Editions, EPUB overrides, web sources.
#pragma once

#include <string>

#include "commands/context.hpp"

namespace vl::commands {

// Declares commands that take the context first and their other arguments by value, and answer
// with a Reply holding JSON or an error. The two detect commands need nothing more than the
// context; the others work on the project whose id comes first after it.
Reply list_online_sources(Context&, std::string project_id);
Reply upsert_online_source(Context&, std::string project_id, std::string url);
Reply delete_online_source(Context&, std::string project_id, std::string source_id);
Reply refresh_online_source_metadata(Context&, std::string project_id, std::string source_id);
Reply detect_calibre_library(Context&);
Reply list_calibre_books(Context&, std::string project_id);
Reply detect_ade_library(Context&);
Reply list_epub_books(Context&, std::string project_id);
Reply list_epub_overrides(Context&, std::string project_id);
Reply set_epub_override(Context&, std::string project_id, std::string epub_uri, std::string override_file_path);
Reply clear_epub_override(Context&, std::string project_id, std::string epub_uri);

}  // namespace vl::commands
