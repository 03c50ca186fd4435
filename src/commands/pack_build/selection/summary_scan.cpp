// The summary scan.
#include "commands/pack_build/selection/summary_scan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "commands/blocking.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/selection/change_detection.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "model/file_system_replies.hpp"
#include "store/metadata.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"

namespace vl::commands::build {
namespace fs = std::filesystem;
namespace {

// Threads that count at the same time; the counts of one provider all start before any is read.
constexpr unsigned max_parallel_counts = 8;

// What the blocking task hands back. Both members come from one load of the project, so the
// freshness counts describe this same route.
struct LocalPart {
  SelectionRoute route;
  ExportFreshnessCounts freshness;
};

// Holds one of three results: a number, an error the counter returned, or no count and the text of
// an exception.
struct CountOutcome {
  std::optional<Result<std::uint32_t>> count;  // none when the counting task itself failed
  std::string task_failure;
};

CountOutcome count_one(const ThreadMessageCounter& count_messages, const RoutedEmailThread& thread, bool microsoft) {
  // Exceptions are turned into an outcome here because count_all calls this on bare threads, where
  // one that escaped would end the program.
  try {
    return {count_messages(thread, microsoft), {}};
  } catch (const std::exception& e) {
    return {std::nullopt, e.what()};
  } catch (...) {
    return {std::nullopt, "unknown exception"};
  }
}

// Every count of the list started before the first is used, the results kept in list order.
std::vector<CountOutcome> count_all(const std::vector<RoutedEmailThread>& threads, bool microsoft,
                                    const ThreadMessageCounter& count_messages) {
  // Sized in full before the workers start: each writes to its own slots and the vector does not
  // grow, so no lock is needed.
  std::vector<CountOutcome> outcomes(threads.size());
  std::atomic<std::size_t> next{0};
  const auto worker = [&] {
    // The atomic increment gives each index to one worker. With 10 threads to count and 8 workers,
    // indexes 0 to 7 are taken first, and 8 and 9 go to whichever workers finish first.
    for (std::size_t k = next++; k < threads.size(); k = next++) outcomes[k] = count_one(count_messages, threads[k], microsoft);
  };
  std::vector<std::thread> workers;
  // An empty list starts no worker and returns an empty result.
  const std::size_t n = std::min<std::size_t>(threads.size(), max_parallel_counts);
  for (std::size_t k = 0; k < n; ++k) workers.emplace_back(worker);
  // The workers use this function's locals by reference, so all must end before it returns.
  for (auto& w : workers) w.join();
  return outcomes;
}

std::uint64_t add_counts(const std::vector<CountOutcome>& outcomes, std::string_view skipped, std::string_view failed) {
  std::uint64_t total = 0;
  for (const auto& outcome : outcomes) {
    // A failed count is logged and adds nothing, so the total can be lower than the real number of
    // messages.
    if (!outcome.count) {
      utils::log_warning(fmt::format("{}{}", failed, outcome.task_failure));
    } else if (!outcome.count->ok()) {
      utils::log_warning(fmt::format("{}{}", skipped, outcome.count->error().text));
    } else {
      // The first star opens the optional, the second the result inside it; both were tested
      // above.
      total += **outcome.count;
    }
  }
  return total;
}

// The selected files over the size limit: a build skips them, so the scan counts them as
// unsupported and shows them in the sample (sorted by path and cut again).
std::uint64_t move_over_size_files(const SelectionRoute& route, std::vector<model::UnsupportedFileInfo>& sample) {
  std::uint64_t count = 0;
  for (const fs::path& path : route.local_files) {
    // The size the walk read is used where there is one; a file selected by itself is read from
    // disk now.
    const auto walked = route.local_statuses.find(path.native());
    // Stays zero when the status cannot be read, so such a file counts as within the limit.
    std::uint64_t size = 0;
    if (walked != route.local_statuses.end()) {
      size = walked->second.size;
    } else if (auto status = utils::read_file_status(utils::path_text(path))) {
      size = status->size;
    }
    // A file of exactly the limit is still convertible.
    if (size <= max_local_file_size) continue;
    ++count;
    const std::string name = path.filename().string();
    const auto extension = model::file_entry_extension(name, false);
    sample.push_back({!name.empty() && text::is_valid_utf8(name) ? name : "unknown",
                      text::decode_utf8_lossy(path.string()),
                      extension ? text::decode_utf8_lossy(*extension) : "unknown",
                      std::string(model::reason_file_too_large)});
  }
  // With nothing added, the sample keeps the order the route gave it.
  if (count == 0) return 0;
  std::stable_sort(sample.begin(), sample.end(), [](const auto& a, const auto& b) { return a.file_path < b.file_path; });
  if (sample.size() > model::unsupported_sample_limit) sample.resize(model::unsupported_sample_limit);
  // The full number of files over the limit, also when the cut dropped some of them from the
  // sample.
  return count;
}

}  // namespace

ThreadMessageCounter unavailable_thread_counter() {
  // Each call gives an error, so a scan using this counter logs a warning per thread, adds no
  // messages for it and still completes.
  return [](const RoutedEmailThread&, bool) -> Result<std::uint32_t> {
    return fail("Failed to fetch thread messages: mail sources are not available yet");
  };
}

Result<model::SummaryScanResult> run_summary_scan(Context& ctx, const std::string& project_id,
                                                  const ThreadMessageCounter& count_messages) {
  utils::log_output("[varnelith][email] summary scan invoked");
  // Loading, walking and comparing all touch the disk, so they run together in the blocking task,
  // which holds its own copy of the id.
  auto task = run_blocking_task(ctx, [id = project_id]() -> Result<LocalPart> {
    auto project = store::load_project_metadata(id);
    if (!project.ok()) return fail("Failed to load project metadata: {}", project.error().text);
    // The route compares exclusions as text and expects them in this form.
    const auto excluded = normalized_excluded_paths(project->excluded_paths);
    LocalPart part;
    part.route = route_selected_paths(project->selected_paths, excluded, project->convert_markdown_sources);
    // Works from the route just made, before it is handed back with the counts.
    part.freshness = compute_export_freshness(*project, part.route);
    return part;
  });
  // A failed load or task ends the scan with an error; the mail counts further down can only cause
  // warnings.
  if (!task.ok()) return thrown_as(std::move(task).error(), "Summary scan task failed");
  const LocalPart part = std::move(*task);
  const SelectionRoute& route = part.route;

  model::SummaryScanResult result;
  result.unsupported_sample = route.unsupported;
  // Changes the sample in place, so the route's own records have to be copied into the result
  // first.
  const std::uint64_t over_size = move_over_size_files(route, result.unsupported_sample);
  // The oversize files are a part of local_files, so this cannot drop below zero. With 100 local
  // files, 3 oversize and 20 unsupported, the result shows 97 supported and 23 unsupported.
  result.supported_files = route.local_files.size() - over_size;
  result.unsupported_files = route.unsupported_total + over_size;
  result.excluded_files = route.excluded_count;
  result.skipped_pack_folders = route.skipped_pack_folders;
  const std::uint64_t knowledge = route.web_uris.size() + route.calibre_uris.size() + route.epub_uris.size();
  result.knowledge_count = knowledge;
  result.cloud_file_items = route.cloud_uris.size();
  result.email_thread_count = route.email_threads.size() + route.gmail_messages.size();
  // Cloud items are reported in their own field and are not part of this sum.
  result.total_items_to_convert = result.supported_files + result.email_thread_count + knowledge;
  result.max_allowed_files = model::max_allowed_files;

  // Split by provider because the counter is told which one it asks, and the warnings differ.
  std::vector<RoutedEmailThread> gmail_threads;
  std::vector<RoutedEmailThread> microsoft_threads;
  for (const auto& thread : route.email_threads) {
    (is_microsoft_thread_uri(thread.uri) ? microsoft_threads : gmail_threads).push_back(thread);
  }
  // A message selected by itself counts as one, with no call to the counter.
  result.email_message_count = route.gmail_messages.size();
  result.email_message_count += add_counts(count_all(gmail_threads, false, count_messages),
                                           "[summary] thread message count skipped: ",
                                           "[summary] thread message count task failed: ");
  // Starts after the Gmail counts have all ended, so the two providers are not asked at the same
  // time.
  result.email_message_count += add_counts(count_all(microsoft_threads, true, count_messages),
                                           "[summary] Microsoft thread message count skipped: ",
                                           "[summary] Microsoft thread message count task failed: ");
  std::uint32_t new_emails = 0;
  // These checks run one after another on the calling thread. The uri is passed empty, so a
  // counter has to work from the account and the thread id.
  for (const ThreadCountCheck& check : part.freshness.threads_to_check) {
    const CountOutcome now =
        count_one(count_messages, RoutedEmailThread{{}, check.account, check.thread_id}, check.is_microsoft);
    // Without a current number there is nothing to compare, so the thread adds no new emails.
    if (!now.count || !now.count->ok()) {
      utils::log_warning(fmt::format("[summary] export_freshness email refresh skipped: {}",
                                     now.count ? now.count->error().text : now.task_failure));
      continue;
    }
    // Growth alone counts: a baseline of 4 and 7 messages now add 3. With 2 now, nothing is added;
    // the test also keeps the unsigned subtraction from wrapping.
    if (**now.count > check.baseline_count) new_emails += **now.count - check.baseline_count;
  }
  // Set on each scan that gets this far; whether there was an earlier build to compare with is
  // told by has_baseline.
  result.export_freshness.computed = true;
  result.export_freshness.has_baseline = part.freshness.computed;
  result.export_freshness.modified_files = part.freshness.modified_files;
  result.export_freshness.new_files = part.freshness.new_files;
  result.export_freshness.new_emails = new_emails;
  return result;
}

}  // namespace vl::commands::build
