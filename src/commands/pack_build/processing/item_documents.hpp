// What the items that are not local files or e-mail share on their way into the pack (cloud
// files, web pages, books): their progress events, the options of their conversions, the bound of
// a remote wait and their individual documents, named and written.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {

// Downloads of one kind in flight at once.
inline constexpr std::size_t remote_downloads_in_flight = 8;

// A remote wait is bounded as a local conversion is: by the conversion's time limit.
std::chrono::milliseconds remote_deadline();

// The item's file event and the stage's percent.
void emit_file_progress(BuildRun& run, std::size_t index, std::string_view name, std::string_view path,
                        std::string_view type);

core::ConversionOptions remote_conversion_options(const BuildRun& run);

// Tells the work still running ahead to stop when the loop over its results is left early.
struct AbandonOnExit {
  std::atomic<bool>& flag;
  ~AbandonOnExit() { flag.store(true, std::memory_order_relaxed); }
};

// The stem of an individual document named by a title; a title with no letter or digit gives
// "document", as for local files, so no document is a hidden ".md".
std::string title_stem(BuildRun& run, std::string_view title);

// Names an item's individual document after `title`, writes it (a failure is told and the build
// goes on) and keeps it for the combined files; gives the stem it was named by.
// Its shown name (and `made_from`, the file a book was converted from) are kept with it.
std::string store_item_document(BuildRun& run, const std::string& key, std::string_view title, std::string document,
                                std::string_view what, bool remember = true,
                                std::optional<std::string> made_from = std::nullopt);

// The front matter every remote item starts from; the caller adds what it knows of the author.
FrontMatterInput item_front_matter(const BuildRun& run, std::string source_type, const std::string& uri,
                                   const std::string& title);

}  // namespace vl::commands::build
