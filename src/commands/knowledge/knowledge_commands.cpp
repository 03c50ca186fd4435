// Knowledge-library and web-source commands: each body turns its typed arguments into the reply
// records of the knowledge view.
#include "commands/knowledge/knowledge_commands.hpp"

#include "commands/knowledge/ade_library.hpp"
#include "commands/knowledge/calibre_library.hpp"
#include "commands/knowledge/web_sources.hpp"
#include "json/record.hpp"

namespace vl::commands {
namespace {

// Each command hands its text arguments to a body function in the knowledge namespace and turns
// the outcome into a Reply; the context is not used here. Most of them go through as_reply, which
// passes on the body's error or converts its value to JSON. Refreshing a source and setting an
// override pass on an error in the same way, but answer success with a fixed null or true.
template <class T>
Reply as_reply(Result<T> result) {
  if (!result) return std::move(result).error();
  return json::to_value(std::move(*result));  // a listing of thousands of covers is not copied
}

}  // namespace

Reply list_online_sources(Context&, std::string project_id) {
  return as_reply(knowledge::list_online_sources_body(project_id));
}
Reply upsert_online_source(Context&, std::string project_id, std::string url) {
  return as_reply(knowledge::upsert_online_source_body(project_id, url));
}
Reply delete_online_source(Context&, std::string project_id, std::string source_id) {
  return as_reply(knowledge::delete_online_source_body(project_id, source_id));
}
Reply refresh_online_source_metadata(Context&, std::string project_id, std::string source_id) {
  auto refreshed = knowledge::refresh_online_source_metadata_body(project_id, source_id);
  if (!refreshed) return std::move(refreshed).error();
  // The body yields no value, so null stands for success. A page that answered with an HTTP error,
  // or whose body could not be read, also ends here: the body function writes that to the source's
  // row, and the caller learns of it by listing the sources again.
  return json::Value(nullptr);
}
Reply detect_calibre_library(Context&) { return as_reply(knowledge::detect_calibre_library_body()); }
Reply list_calibre_books(Context&, std::string project_id) {
  return as_reply(knowledge::list_calibre_books_body(project_id));
}
Reply detect_ade_library(Context&) { return as_reply(knowledge::detect_ade_library_body()); }
Reply list_epub_books(Context&, std::string project_id) { return as_reply(knowledge::list_epub_books_body(project_id)); }
Reply list_epub_overrides(Context&, std::string project_id) {
  return as_reply(knowledge::list_epub_overrides_body(project_id));
}
Reply set_epub_override(Context&, std::string project_id, std::string epub_uri, std::string override_file_path) {
  auto set = knowledge::set_epub_override_body(project_id, epub_uri, override_file_path);
  if (!set) return std::move(set).error();
  return json::Value(true);
}
Reply clear_epub_override(Context&, std::string project_id, std::string epub_uri) {
  return as_reply(knowledge::clear_epub_override_body(project_id, epub_uri));
}

}  // namespace vl::commands
