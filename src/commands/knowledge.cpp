// Knowledge-library and web-source commands.
#include "commands/knowledge.hpp"

namespace vl::commands {

// Each command here leaves its parameters unnamed and hands its own name to not_built, whose
// result becomes the reply, so neither the context nor an argument affects the answer. The name is
// a plain string that nothing ties to the function: renaming a command means changing both places.
Reply list_online_sources(Context&, std::string) { return not_built("list_online_sources"); }
Reply upsert_online_source(Context&, std::string, std::string) { return not_built("upsert_online_source"); }
Reply delete_online_source(Context&, std::string, std::string) { return not_built("delete_online_source"); }
Reply refresh_online_source_metadata(Context&, std::string, std::string) {
  return not_built("refresh_online_source_metadata");
}
Reply detect_calibre_library(Context&) { return not_built("detect_calibre_library"); }
Reply list_calibre_books(Context&, std::string) { return not_built("list_calibre_books"); }
Reply detect_ade_library(Context&) { return not_built("detect_ade_library"); }
Reply list_epub_books(Context&, std::string) { return not_built("list_epub_books"); }
Reply list_epub_overrides(Context&, std::string) { return not_built("list_epub_overrides"); }
Reply set_epub_override(Context&, std::string, std::string, std::string) { return not_built("set_epub_override"); }
Reply clear_epub_override(Context&, std::string, std::string) { return not_built("clear_epub_override"); }

}  // namespace vl::commands
