// E-mail threads in the pack build, and the attachment pass of each thread.
#include "commands/pack_build/remote/email_threads.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "commands/google/gmail.hpp"
#include "commands/mail/mail_attachments.hpp"
#include "commands/microsoft/outlook_thread.hpp"
#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/pack_folders.hpp"
#include "commands/pack_build/selection/change_detection.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "commands/pack_build/processing/conversion_route.hpp"
#include "commands/pack_build/processing/text_normalisation.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/remote/email_attachment_rules.hpp"
#include "commands/pack_build/remote/account_watch.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/remote/remote_failures.hpp"
#include "commands/pack_build/freshness.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/processing/item_failures.hpp"
#include "commands/pack_build/processing/item_parts.hpp"
#include "commands/pack_build/processing/local_processing.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/text.hpp"
#include "model/conversion_issue.hpp"
#include "utils/file_io.hpp"
#include "utils/http.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "utils/text_encoding.hpp"
#include "varnelith_core/converted_document.hpp"
#include "varnelith_core/email/email.hpp"
#include "varnelith_core/email/mime_message.hpp"
#include "varnelith_core/local_ai/local_ai.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {
namespace {

// Thread fetches in flight at once, each one request at a time: the services answer many small
// requests side by side, and more would only queue behind the peer's own limits.
constexpr std::size_t thread_fetches_in_flight = 8;
// The kinds the local-text and HTML converters read as text; XML names its own encoding.
bool is_text_attachment(std::string_view extension) {
  // The comparison is exact, so the extension must arrive in lower case, as
  // attachment_extension_for returns it.
  static constexpr std::string_view kinds[] = {"txt", "md",  "csv", "tsv", "liquid", "htm", "html", "json", "js",
                                               "ts",  "jsx", "tsx", "css", "vbs",    "log", "applescript"};
  for (const std::string_view kind : kinds) {
    if (kind == extension) return true;
  }
  return false;
}

// Absent becomes null rather than "", so a missing header stays apart from an empty one.
json::Value optional_text(const std::optional<std::string>& value) {
  return value ? json::Value(*value) : json::Value();
}


// 10 + ⌊((item + (n + 1) / (count + 1)) / total) × 70⌋: attachment progress stays inside its
// thread's share of the stage.
std::uint64_t attachment_percent(std::size_t item, std::size_t total, std::size_t n, std::size_t count) {
  // With item 1 of 4 and the first of one attachment, the share is (1 + 1/2) / 4 = 0.375, times 70
  // is 26.25, so the result is 10 + 26 = 36. As item is below total and n below count, the share
  // stays under 1 and the result under 80.
  if (total == 0) return 10;
  // At the largest count, count + 1 would wrap to 0 and the division would be by zero.
  const double divisor = count == std::numeric_limits<std::size_t>::max() ? static_cast<double>(count)
                                                                           : static_cast<double>(count + 1);
  const double share = (static_cast<double>(item) + static_cast<double>(n + 1) / divisor) / static_cast<double>(total);
  const double value = std::trunc(share * 70.0);
  // Written as a negation so that NaN, for which each comparison is false, also ends here and is
  // not cast to an integer.
  if (!(value > 0)) return 10;
  // Casting a double beyond the integer's range is undefined, so the value is capped before the
  // cast.
  if (value >= static_cast<double>(std::numeric_limits<std::uint64_t>::max() - 10)) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return 10 + static_cast<std::uint64_t>(value);
}

// The document type of an attachment from its extension.
std::string attachment_doc_type(std::string_view extension) {
  // An extension outside the lists, or none at all, gives "document".
  const std::string ext = text::ascii_lower(extension);
  if (ext == "md" || ext == "markdown") return "markdown";
  if (ext == "pdf") return "pdf";
  if (ext == "xls" || ext == "xlsx" || ext == "csv" || ext == "tsv") return "spreadsheet";
  if (ext == "txt" || ext == "htm" || ext == "html") return "text";
  return "document";
}

// The pointer leads into the status and is valid only as long as the status is; the caller copies
// the report. Null means a failed conversion or one without a page report.
const core::PdfPageReport* page_report(const core::ConversionOutcome& status) {
  if (const auto* ok = std::get_if<core::ConversionSuccess>(&status)) return ok->page_report ? &*ok->page_report : nullptr;
  if (const auto* partial = std::get_if<core::ConversionPartial>(&status)) {
    return partial->page_report ? &*partial->page_report : nullptr;
  }
  return nullptr;
}

// An attachment together with the message it came from, so that its record goes back into that
// message's list.
struct Candidate {
  std::size_t message = 0;  // index in the thread's list
  EmailAttachmentMeta meta;
};

// The state of one thread's attachment pass.
class AttachmentPass {
 public:
  // The arguments are kept by reference, apart from the provider, so they must outlive the pass.
  // The records list needs one entry per message before run is called, because it is indexed by
  // message and not grown here.
  AttachmentPass(BuildRun& run, const fs::path& work, const RoutedEmailThread& thread, std::string_view provider,
                 std::size_t item, std::vector<model::MessageDetail>& messages,
                 std::vector<std::vector<json::Value>>& records)
      : run_(run),
        work_(work),
        thread_(thread),
        provider_(provider),
        item_(item),
        messages_(messages),
        records_(records) {}

  // Works in two steps: the candidates of all messages are listed first, then decided one by one,
  // so the progress share knows the full count from the start. A cancel leaves the records made so
  // far in place.
  void run() {
    // A cancel already set: no attachment is even listed.
    if (run_.cancel.load(std::memory_order_relaxed)) return;
    std::vector<std::pair<std::optional<std::int64_t>, std::string>> dated;
    for (const model::MessageDetail& m : messages_) dated.emplace_back(m.internal_date, m.id);
    // Must come before the first decision: a converted attachment stores its message's number for
    // later duplicates.
    numbers_ = number_thread_messages(dated);
    const std::vector<Candidate> candidates = find_candidates();
    for (std::size_t n = 0; n < candidates.size(); ++n) {
      if (run_.cancel.load(std::memory_order_relaxed)) return;
      decide(candidates[n], n, candidates.size());
    }
  }

 private:
  // Collects the candidates in message order, and within a message in the order listed. That order
  // decides which attachments get the limited download and conversion slots, and which copy counts
  // as the first.
  std::vector<Candidate> find_candidates() {
    std::vector<Candidate> out;
    for (std::size_t k = 0; k < messages_.size(); ++k) {
      const model::MessageDetail& message = messages_[k];
      if (!message.has_attachments && message.attachments.empty()) continue;
      // Outlook messages that are flagged need a request of their own for the list; the others are
      // read from the entries the message already carries.
      if (provider_ == "microsoft" && message.has_attachments) {
        auto listed = list_outlook_attachments(*run_.request.endpoints, thread_.account, message.id);
        if (!listed.ok()) {
          utils::log_warning(fmt::format("[varnelith] Failed to list attachments for message {}: {}", message.id,
                                         listed.error().text));
          // Only this message loses its attachment pass. Its records stay empty, so
          // message_to_json writes the entries the message itself carries, if it has some.
          continue;
        }
        for (model::OutlookAttachmentEntry& entry : *listed) out.push_back({k, std::move(entry)});
        continue;
      }
      for (const model::AttachmentInfo& info : message.attachments) {
        if (auto meta = gmail_attachment_meta(message.id, info)) out.push_back({k, std::move(*meta)});
      }
    }
    return out;
  }

  void record(const Candidate& c, json::Value value) { records_[c.message].push_back(std::move(value)); }

  // A skip uses no conversion slot and is not a failure: it leaves a record with the reason but no
  // document.
  void skip(const Candidate& c, std::string reason) {
    record(c, make_attachment_record(c.meta, "skipped", std::nullopt, std::move(reason), false));
  }

  // Takes one attachment through to exactly one record: metadata only, skipped, duplicate, failed
  // or converted. The cheap rules run before the download, and the checks that need the real bytes
  // run after it.
  void decide(const Candidate& c, std::size_t n, std::size_t count) {
    const std::string name = sanitize_attachment_file_name(c.meta.name);
    emit_file_progress(run_.events, item_, run_.item_total, name, thread_.uri, "email-attachment");
    emit_percent(run_.events, attachment_percent(item_, run_.item_total, n, count));

    const std::string ext = attachment_extension_for(c.meta.name, c.meta.content_type);
    // Converted under its own name in a folder of its own: its title and file name are the sender's.
    const fs::path temp =
        download_folder(work_, attachment_file_name(work_, provider_, c.meta.message_id, c.meta.id, ext).filename().string()) /
        shown_file_name(name, ext);
    // Asked for the path before a file exists there, to spare a useless download, and asked again
    // below once the bytes are written.
    const bool supported = !ext.empty() && is_supported_local_file(temp, run_.project.convert_markdown_sources);
    const AttachmentDecision decision = classify_attachment(c.meta, ext, supported);
    if (const auto* only = std::get_if<AttachmentMetadataOnly>(&decision)) {
      record(c, make_attachment_record(c.meta, "metadata_only", std::nullopt, only->reason, false));
      return;
    }
    if (const auto* skipped = std::get_if<AttachmentSkip>(&decision)) {
      skip(c, skipped->reason);
      return;
    }
    // The limits come after the rules, so an attachment that would be skipped anyway keeps its own
    // reason and uses no slot.
    if (conversions_ >= max_thread_attachment_conversions) return skip(c, std::string(conversion_limit_reason));
    if (downloads_ >= max_thread_attachment_downloads) return skip(c, std::string(download_limit_reason));

    // The key names the attachment in all the build's collections and is the URI in its record.
    // Message and attachment id are both part of it, so equal file names in one thread do not
    // collide.
    const std::string key = fmt::format("email-attachment://{}/{}/{}/{}", provider_, thread_.account,
                                        c.meta.message_id, c.meta.id);
    // Counted before the request, so failed downloads and duplicates use up the download limit
    // too.
    ++downloads_;
    // This deadline covers the download alone; the conversion later starts with a full time
    // allowance of its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(attachment_timeout_secs);
    auto bytes = fetch_mail_attachment_bytes(*run_.request.endpoints, provider_, thread_.account, c.meta.message_id,
                                             c.meta.id, c.meta.size, deadline);
    // An error at or past the deadline is reported as a timeout, whatever its text says. Bytes
    // that arrive complete are used even if the deadline has passed meanwhile.
    if (!bytes.ok() && std::chrono::steady_clock::now() >= deadline) {
      return failure(c, key, name, ext, model::attachment_issue::timeout);
    }
    if (!bytes.ok()) {
      utils::log_warning(fmt::format("[varnelith] Attachment download failed {}: {}", name, bytes.error().text));
      return failure(c, key, name, ext, model::attachment_issue::download_failed);
    }

    // Taken from the bytes as received, before text is re-encoded below, so every copy is compared
    // in the same form.
    const std::string digest = core::sha256_hex(*bytes);
    // Only successfully converted attachments are found here. A duplicate takes no conversion slot
    // and adds nothing to the thread's total size.
    if (auto first = converted_.find(digest); first != converted_.end()) {
      record(c, mark_duplicate_attachment(c.meta, first->second.first, first->second.second));
      return;
    }
    // The rules saw only the declared size, which may be absent or differ from the bytes that
    // came.
    if (bytes->size() > static_cast<std::uint64_t>(attachment_size_limit_bytes)) return skip(c, size_limit_reason());
    // An attachment that does not fit leaves the total unchanged, so a smaller one after it can
    // still be accepted.
    if (accepted_bytes_ + bytes->size() > max_thread_attachment_bytes) {
      return skip(c, std::string(total_size_limit_reason));
    }
    // Counted once accepted, even if writing or converting the attachment then fails.
    accepted_bytes_ += bytes->size();

    // A text attachment is stored as UTF-8, read in the charset its type names (windows-1252 for
    // bytes that are not UTF-8 and name none), as a message body is.
    if (is_text_attachment(ext) && !text::is_valid_utf8(*bytes)) {
      *bytes = core::decode_mime_text(*bytes, "", text::header_parameter(c.meta.content_type, "charset"));
    }
    std::error_code folder_ec;
    // The error is not read here; the write that follows decides whether the attachment fails.
    fs::create_directories(temp.parent_path(), folder_ec);
    if (auto written = write_pack_file(temp, *bytes); !written.ok()) {
      utils::log_warning(fmt::format("[varnelith] Failed to write attachment temp {}: {}", utils::path_text(temp),
                                     written.error().text));
      remove_quietly(temp);  // a write that failed part way (a full disk) leaves no half file behind
      return failure(c, key, name, ext, model::attachment_issue::download_failed);
    }
    // The second check has the real file to look at. A refusal here is a skip, not a failure, and
    // uses no conversion slot.
    if (!is_supported_local_file(temp, run_.project.convert_markdown_sources)) {
      remove_quietly(temp);
      return skip(c, unsupported_type_reason(ext));
    }
    convert(c, key, name, ext, temp, digest);
  }

  // Converts the written file and stores the document under its key. An unsuccessful result can
  // come in three forms: an error, a timeout value, or a document whose status is failed. Each
  // ends in a failure document and one used conversion slot.
  void convert(const Candidate& c, const std::string& key, const std::string& name, const std::string& ext,
               const fs::path& temp, const std::string& digest) {
    core::ConversionOptions options;
    options.output_profile = run_.consent().include_metadata ? "llm_body" : "llm_full";
    // The converter gets the build's own cancel flag, so a cancel can reach a conversion that is
    // already running.
    options.cancel = &run_.cancel;
    options.clock = [now = run_.request.now] { return core::local_timestamp(now()); };
    auto converted = convert_and_summarize_attachment(temp, options, run_.summaries_requested(),
                                                      run_.local_ai_allowed(),
                                                      std::chrono::seconds(attachment_timeout_secs));
    // Removed before the result is looked at, so every outcome below leaves the temporary folder
    // without this file.
    remove_quietly(temp);
    if (!converted.ok()) {
      utils::log_warning(fmt::format("[varnelith] Attachment conversion failed {}: {}", name, converted.error().text));
      return failure(c, key, name, ext, model::attachment_issue::convert_failed, converted.error().text);
    }
    if (std::holds_alternative<AttachmentTimedOut>(*converted)) {
      return failure(c, key, name, ext, model::attachment_issue::timeout);
    }
    const core::ConvertedDocument& document = std::get<core::ConvertedDocument>(*converted);
    if (const auto* failed = std::get_if<core::ConversionFailed>(&document.status)) {
      // Counted here because fail_document, called directly, does not count.
      ++conversions_;
      fail_document(c, key, name, ext, model::attachment_issue::convert_failed,
                    std::string(model::conversion_error_name(failed->kind)));
      return;
    }
    ++conversions_;
    BuildCollections& collections = run_.collections;
    // A partial conversion is stored like a complete one. The temporary file is gone by now; only
    // its path is passed on.
    collections.converted_documents[key] = normalize_with_integrity(utils::path_text(temp), document.markdown);
    // The thread's URI is already in the list, so its attachments follow it in the order they were
    // decided.
    collections.email_order.push_back(key);
    collections.doc_infos[key] = DocInfo{name, attachment_doc_type(ext), std::nullopt};
    if (const core::PdfPageReport* pages = page_report(document.status)) collections.page_stats[key] = *pages;
    const auto number = numbers_.find(c.meta.message_id);
    // Remembered only after a successful conversion, so a later copy of a failed attachment is
    // tried again instead of pointing to a failure. The number falls back to 1 if the message id
    // is not among the thread's messages.
    converted_[digest] = {key, number == numbers_.end() ? 1u : number->second};
    record(c, make_attachment_record(c.meta, "converted", key, std::nullopt, false));
  }

  static std::string issue_text(std::string_view code, std::string_view name) {
    return model::record_attachment_issue(code, name).reason;
  }

  // Every failure uses one conversion slot, so a thread of broken attachments still stops at the limit.
  void failure(const Candidate& c, const std::string& key, const std::string& name, const std::string& ext,
               std::string_view code, const std::string& reason) {
    ++conversions_;
    fail_document(c, key, name, ext, code, reason);
  }
  // The same with the code's own text.
  void failure(const Candidate& c, const std::string& key, const std::string& name, const std::string& ext,
               std::string_view code) {
    failure(c, key, name, ext, code, issue_text(code, name));
  }

  // Stores a short text in place of the document, so the attachment still has an entry under its
  // key and its record can point to it. It does not touch the conversion count: the caller must
  // have raised it.
  void fail_document(const Candidate& c, const std::string& key, const std::string& name, const std::string& ext,
                     std::string_view code, const std::string& reason) {
    BuildCollections& collections = run_.collections;
    // The code in the third field marks the entry as failed; a converted attachment leaves that
    // field empty.
    collections.doc_infos[key] = DocInfo{name, attachment_doc_type(ext), std::string(code)};
    // The section's own heading names the attachment; the text says which step failed.
    const std::string_view step = code == model::attachment_issue::download_failed ? "download"
                                  : code == model::attachment_issue::timeout       ? "download or conversion"
                                                                                   : "conversion";
    // With a failed download the text starts "Attachment download failed:". A timeout names both
    // steps, since the same code is used for either.
    collections.converted_documents[key] = fmt::format("Attachment {} failed: {}\n", step, reason);
    collections.email_order.push_back(key);
    json::Value failed = make_attachment_record(c.meta, "failed", key, std::nullopt, true);
    failed.as_object().set("failed_step", std::string(step));
    record(c, std::move(failed));
  }

  // The file and its download folder, which holds nothing else.
  static void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
    // The non-recursive remove deletes a folder only when it is empty, so the file has to go first
    // and a folder that still holds something stays.
    fs::remove(path.parent_path(), ignored);
  }

  BuildRun& run_;
  const fs::path& work_;  // the pack's checked temporary folder
  const RoutedEmailThread& thread_;
  std::string provider_;
  std::size_t item_;
  // Shares its indexes with records_: entry k of one belongs to entry k of the other.
  std::vector<model::MessageDetail>& messages_;
  std::vector<std::vector<json::Value>>& records_;
  std::map<std::string, std::uint32_t> numbers_;
  // Started downloads, including those that failed or turned out to be duplicates.
  std::uint32_t downloads_ = 0;
  // Finished conversions and failures of each kind, including failed downloads; skips and
  // duplicates are not counted.
  std::uint32_t conversions_ = 0;
  // The received sizes of accepted attachments, before any change of charset.
  std::uint64_t accepted_bytes_ = 0;
  std::map<std::string, std::pair<std::string, std::uint32_t>> converted_;  // digest → (key, message number)
};

// Runs on the prefetch threads, several at once, and so takes the build as const. Without
// endpoints every thread gets an error, which process_thread records like a failed request.
Result<model::MailThreadDetail> fetch_thread(const BuildRun& run, const RoutedEmailThread& thread, bool microsoft) {
  if (!run.request.endpoints) return fail_text("mail sources are not available in this build");
  if (microsoft) return fetch_outlook_thread(*run.request.endpoints, thread.account, thread.thread_id);
  return fetch_gmail_thread(*run.request.endpoints, thread.account, thread.thread_id);
}

// A valid stored name wins over the title, so a thread keeps its file name when its subject
// changes. A missing or invalid one is replaced by a new unique name, which is stored for the next
// time.
std::string thread_stem(BuildRun& run, const std::string& uri, const std::string& title) {
  std::map<std::string, std::string>& names = run.project.output_filenames;
  if (auto stored = names.find(uri); stored != names.end() && is_valid_stored_name(stored->second)) {
    return stored->second;
  }
  std::string stem = unique_individual_name(slugify_segment(title), run.names);
  names[uri] = stem;
  remember_item_stem(run, uri, stem);
  return stem;
}

WatchedAccount thread_account(const RoutedEmailThread& thread) {
  return {is_microsoft_thread_uri(thread.uri) ? utils::AccountKind::microsoft : utils::AccountKind::google,
          thread.account};
}

// Turns one fetched thread into its file and its entries in the collections. It returns nothing: a
// failure is logged and recorded for this thread alone, and the caller goes on with the next.
void process_thread(BuildRun& run, const fs::path& work, const RoutedEmailThread& thread, std::size_t index,
                    Result<model::MailThreadDetail> fetched) {
  const bool microsoft = is_microsoft_thread_uri(thread.uri);
  const std::string provider = microsoft ? "microsoft" : "google";
  if (!fetched.ok()) {
    utils::log_error(fmt::format("[varnelith] Failed to fetch email thread {}: {} (continuing with other emails)",
                                 thread.thread_id, fetched.error().text));
    record_remote_failure(run, thread.uri, "", fetched.error().text, fetched.error().gone(), thread_account(thread));
    return;
  }
  std::vector<model::MessageDetail>& messages = fetched->messages;
  // Only logged: an empty thread still goes on to the rendering, where blank text is recorded as a
  // failure.
  if (messages.empty()) {
    utils::log_error(fmt::format("[varnelith] Thread {} returned no messages", thread.thread_id));
  } else {
    const auto unavailable = std::count_if(messages.begin(), messages.end(),
                                           [](const model::MessageDetail& m) { return m.body_unavailable; });
    if (unavailable > 0) {
      utils::log_warning(
          fmt::format("[varnelith] Thread {} has {} message(s) with unavailable body content (out of {} total)",
                      thread.thread_id, unavailable, messages.size()));
    }
  }
  // Must come before the attachment pass, which appends its keys to the same list. If the list was
  // empty, the thread is at 0, first_attachment is 1, and the attachments take 1, 2 and so on.
  run.collections.email_order.push_back(thread.uri);
  const std::size_t first_attachment = run.collections.email_order.size();
  // The full count, set before rendering; rendered_thread_counts reads it later.
  run.collections.thread_message_counts[thread.uri] = static_cast<std::uint32_t>(messages.size());

  // Sized before the pass starts, because the pass writes to records[message] without growing the
  // list.
  std::vector<std::vector<json::Value>> records(messages.size());
  // Has to finish before the messages are turned into JSON, since the records become part of them.
  AttachmentPass(run, work, thread, provider, index, messages, records).run();

  json::Array rendered_messages;
  for (std::size_t k = 0; k < messages.size(); ++k) rendered_messages.push_back(message_to_json(messages[k], records[k]));
  const json::Value thread_json = json::Value::object(
      {{"thread_id", thread.thread_id}, {"provider", provider}, {"messages", json::Value(std::move(rendered_messages))}});
  // The subject of the first message in the list, which need not be the oldest by date.
  const std::string title =
      !messages.empty() && messages.front().subject ? *messages.front().subject : std::string("email-thread");

  auto rendered = core::render_gmail_thread(thread_json, [&] { return core::local_timestamp(run.request.now()); });
  // Blank text counts as a failure too, so no empty file is written for the thread.
  if (!rendered.ok() || context_pack::is_blank(*rendered)) {
    utils::log_error(fmt::format("[varnelith] Failed to convert email thread {}: {} (continuing with other emails)",
                                 thread.thread_id, empty_email_content_error));
    record_failed_remote_item(run, thread.uri, "", std::string(empty_email_content_error));
    return;
  }
  std::string text = std::move(*rendered);
  // Summarised before the front matter and the notice are added, so the summary is made from the
  // mail text alone.
  if (auto summary = core::summarize_with_local_ai(text, run.summaries_requested(), run.local_ai_allowed())) {
    text += core::AI_SUMMARY_SEPARATOR;
    text += *summary;
  }
  text = drop_fence_before_generated_header(std::move(text));
  // Front matter is added only with consent to metadata; without it the author and the URI are not
  // written as a header.
  if (run.consent().include_metadata) {
    FrontMatterInput fm;
    fm.project_id = run.project.project_id;
    fm.source_type = "email";
    fm.title = title;
    fm.uri = thread.uri;
    if (!messages.empty()) fm.author = messages.front().from;
    fm.author_role = "unknown";
    text = build_individual_front_matter(run.consent(), fm, run.display_paths, run.request.now) + text;
  }
  append_notice(run.consent(), text);
  const std::string stem = thread_stem(run, thread.uri, title);
  const fs::path output = run.individual / (stem + ".md");
  // A failed write does not stop the thread: its text still goes into the collections below.
  if (auto written = write_pack_file(output, text); !written) {
    utils::log_error(fmt::format("[varnelith] Failed to write email thread file {}: {} (continuing)",
                                 utils::path_text(output), written.error().text));
  }
  // Its attachments go with it: a later build that cannot fetch the thread keeps them too.
  write_item_parts(run, stem, thread_parts(run, first_attachment));
  // The text is moved away here, so this has to stay after its last use.
  run.collections.converted_documents[thread.uri] = std::move(text);
  emit_percent(run.events, processing_percent(index + 1, run.item_total));
}

}  // namespace

// The records of the attachment pass replace the message's own list entirely. If there are none,
// as after a failed listing or an early cancel, the plain entries are written, which have an id
// but no status.
json::Value message_to_json(const model::MessageDetail& message, const std::vector<json::Value>& attachment_records) {
  json::Array attachments;
  if (!attachment_records.empty()) {
    attachments = attachment_records;
  } else {
    for (const model::AttachmentInfo& info : message.attachments) {
      attachments.push_back(json::Value::object(
          {{"id", optional_text(info.id)},
           {"filename", info.filename},
           {"mime_type", info.mime_type},
           {"size", info.size ? json::Value(static_cast<long long>(*info.size)) : json::Value()}}));
    }
  }
  return json::Value::object(
      {{"id", message.id},
       {"thread_id", optional_text(message.thread_id)},
       {"from", optional_text(message.from)},
       {"to", optional_text(message.to)},
       {"cc", optional_text(message.cc)},
       {"subject", optional_text(message.subject)},
       {"date", optional_text(message.date)},
       {"internal_date", message.internal_date ? json::Value(static_cast<long long>(*message.internal_date)) : json::Value()},
       {"snippet", optional_text(message.snippet)},
       {"body", message.body},
       {"has_attachments", message.has_attachments},
       {"body_unavailable", message.body_unavailable},
       {"attachments", json::Value(std::move(attachments))}});
}

// Fetches the threads side by side but processes them one at a time on the calling thread, so the
// collections are changed from one place and in selection order. It fails on a cancel, or when
// threads are selected and the temporary folder cannot be used.
Result<void> process_email_threads(BuildRun& run) {
  // A link in the place of "tmp" would have the clean-up below remove files elsewhere; it stops
  // the build only when there are attachments to put there.
  Result<fs::path> work = pack_temp_folder(run.pack_folder);
  if (!work) return run.detection.route.email_threads.empty() ? Result<void>() : Result<void>(work.error());
  // Comes before the test for an empty selection, so leftovers are removed even when no thread is
  // selected, and before this build writes files of its own there.
  remove_stale_attachment_files(*work);
  const std::vector<RoutedEmailThread>& threads = run.detection.route.email_threads;
  if (threads.empty()) return {};
  // The threads are fetched ahead, a few at a time; each is then worked on in selection order. A
  // cancel ends the requests in flight at once.
  std::atomic<bool> abandoned{false};
  // Read from several threads at once, hence the atomic flags. It refers to them by reference and
  // must outlive the prefetch, so it is declared before it.
  const std::function<bool()> interrupted = [&] {
    return run.cancel.load(std::memory_order_relaxed) || abandoned.load(std::memory_order_relaxed);
  };
  // Covers the requests made on this thread, such as the attachment downloads; each prefetch job
  // sets up its own below.
  const utils::http::ScopedInterrupt interrupt_here(interrupted);
  // Watched from before the first request, so that none leaves once the account is disconnected.
  std::vector<WatchedAccount> accounts;
  for (const RoutedEmailThread& thread : threads) accounts.push_back(thread_account(thread));
  const AccountWatch watch(run.request.endpoints ? run.request.endpoints->tokens : nullptr, std::move(accounts));
  OrderedPrefetch<Result<model::MailThreadDetail>> fetched(
      threads.size(), thread_fetches_in_flight, 2 * thread_fetches_in_flight, [&](std::size_t i) {
        const utils::http::ScopedInterrupt interrupt_there(interrupted);
        // A job that starts after a cancel ends here without sending a request.
        if (interrupted()) return Result<model::MailThreadDetail>(fail_text(std::string(cancelled_message)));
        return fetch_thread(run, threads[i], is_microsoft_thread_uri(threads[i].uri));
      });
  // Sets the flag on every way out, early returns included. Locals are destroyed in reverse order,
  // so this object has to be declared after the prefetch: the flag is then set before the prefetch
  // is torn down, and requests in flight end early.
  struct Abandon {
    std::atomic<bool>& flag;
    ~Abandon() { flag.store(true, std::memory_order_relaxed); }
  } abandon_on_exit{abandoned};
  for (std::size_t n = 0; n < threads.size(); ++n) {
    const RoutedEmailThread& thread = threads[n];
    // The index counts over the whole build, while n counts only threads: after 12 earlier items
    // the first thread has n 0 and index 12. Progress uses the index, the prefetch uses n.
    const std::size_t index = run.next_item++;
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    emit_file_progress(run.events, index, run.item_total, fmt::format("Email Thread {}", thread.thread_id), thread.uri, "email");
    emit_percent(run.events, processing_percent(index, run.item_total));
    Result<model::MailThreadDetail> detail = fetched.take(n);
    // Checked again because a cancel during the wait makes the fetch return an error, which
    // process_thread would otherwise record as a failure of the thread.
    if (run.cancel.load(std::memory_order_relaxed)) return build_cancelled();
    process_thread(run, *work, thread, index, std::move(detail));
  }
  return {};
}

// The counts are copied into the returned function, so it does not depend on the collections
// afterwards and does not see later changes to them.
ThreadMessageCounter rendered_thread_counts(const BuildCollections& collections) {
  return [counts = collections.thread_message_counts](const RoutedEmailThread& thread,
                                                      bool is_microsoft) -> Result<std::uint32_t> {
    const auto found = counts.find(thread.uri);
    // A thread without an entry gives an error rather than 0, so a failed fetch is not taken for
    // an empty thread.
    if (found == counts.end()) return fail_text("the build could not fetch it");
    // The Outlook count is capped at outlook_counted_messages: a longer thread reports the cap, a
    // shorter one its true number.
    return is_microsoft ? std::min(found->second, outlook_counted_messages) : found->second;
  };
}

}  // namespace vl::commands::build
