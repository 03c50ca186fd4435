// The combining stage: every document of the build becomes one section of its category text,
// declared by its ctx id and recorded in the navigation; unchanged files come back from their
// individual documents, and individual documents that left the selection are pruned. Ids are
// handed out to e-mail, then files (converted and unchanged alike in key order), then knowledge.
// Takes: the run after processing (its collections and detection) and the navigation emitter.
// Hands on: CombinedTexts (the three category texts, their section keys, the documents read back)
// and the navigation entries in the emitter.
#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "commands/pack_build/build_events.hpp"
#include "commands/pack_build/build_run.hpp"
#include "utils/log.hpp"
#include "commands/pack_build/combining/entry_order.hpp"
#include "commands/pack_build/combining/front_matter.hpp"
#include "commands/pack_build/combining/large_buffer.hpp"
#include "commands/pack_build/combining/read_back.hpp"
#include "commands/pack_build/output/kept_parts.hpp"
#include "commands/pack_build/processing/item_parts.hpp"
#include "commands/pack_build/remote/ordered_prefetch.hpp"
#include "commands/pack_build/selection/selection_route.hpp"
#include "context_pack/scan_local_path.hpp"
#include "model/conversion_issue.hpp"
#include "store/file_ids.hpp"
#include "utils/email_thread_uri.hpp"
#include "utils/file_io.hpp"
#include "utils/local_source_path.hpp"
#include "utils/text.hpp"
#include "varnelith_core/pdf/pdf.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {


bool is_thread_key(std::string_view key) { return key.starts_with("gmail://") || utils::is_email_thread_uri(key); }
bool is_email_key(std::string_view key) { return is_thread_key(key) || key.starts_with("email-attachment://"); }
bool is_knowledge_key(std::string_view key) {
  return key.starts_with("web://") || key.starts_with("calibre://") || key.starts_with("epub://");
}

std::string file_name_or(std::string_view key, std::string_view fallback) {
  const std::string name = utils::path_text(path_from_identifier(key).filename());
  return name.empty() ? std::string(fallback) : name;
}

struct Section {
  std::optional<std::string> ctx_id;  // reserved beforehand, else the next one
  std::string key;
  std::string name;
  std::string doc_type;
  std::string source;
  std::optional<FrontMatterInput> front_matter;
  std::optional<std::string> parent_ctx_id;
  std::optional<std::string> issue;
  bool page_accounting = false;
  std::string_view text;
};

// A file's section made ahead of its turn, everything in it that does not depend on the sections
// before it: its names, its front matter and body as written (`size` bytes at `at` of the text of
// its batch) and the summary the navigation gives it.
struct PreparedSection {
  enum class Kind { ready, missing, failed } kind = Kind::ready;
  std::string error;  // when failed
  std::string file_id;
  std::string name;
  std::string doc_type;
  std::string source;
  std::size_t at = 0;
  std::size_t size = 0;
  std::string summary;
  std::filesystem::path document;  // the individual document an unchanged file's section was read from
  // The stamp of the document it was read from, taken before the read: a document written over
  // while it was read shows a stamp a later build does not take for this text.
  std::optional<utils::FileStamp> stamp;
};

// Sections prepared together, their front matter and bodies one after another in one text: a
// few allocations for dozens of small documents instead of several for each.
struct PreparedBatch {
  std::string text;
  std::vector<PreparedSection> sections;
};

// Reading documents back, resolving their display paths and summarising them is most of
// combining; a few threads do it ahead while the sections are still written one by one in order.
std::size_t read_back_threads() { return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 8); }

class Combiner {
 public:
  Combiner(BuildRun& run, context_pack::CombineNavEmitter& emitter) : run_(run), emitter_(emitter) {}

  // False when the document's file already has a section.
  bool claim(std::string_view key) { return seen_.insert(store::file_id_for_path(run_.project.project_id, key)).second; }
  bool claimed(std::string_view key) const {
    return seen_.contains(store::file_id_for_path(run_.project.project_id, key));
  }

  Result<void> add(std::string& out, const Section& section) {
    VL_TRY_VOID(declare(out, section));
    // A body line that reads like a section marker would split this section in two. The body is
    // written straight into the text and summarised from there.
    const std::size_t body_at = out.size();
    context_pack::append_neutralized_section_markers(out,
                                                     combined_section_body(section.text, run_.consent(), cleaned_));
    return emitter_.finish_doc(std::string_view(out).substr(body_at));
  }

  // A section made by prepare() (its front matter and body in `batch`); the sections before it
  // are written already.
  Result<void> add_prepared(std::string& out, const std::string& key, PreparedSection& section,
                            std::string_view batch, std::optional<std::string> ctx_id = std::nullopt) {
    VL_TRY(std::string declaration,
           ctx_id ? emitter_.begin_doc_with_ctx_id(std::move(*ctx_id), std::move(section.file_id), section.name,
                                                   section.doc_type, section.source)
                  : emitter_.begin_doc(std::move(section.file_id), section.name, section.doc_type, section.source));
    out += declaration;
    VL_TRY_VOID(mark_not_refreshed(key));
    VL_TRY_VOID(account_pages(key));
    out += batch.substr(section.at, section.size);
    return emitter_.finish_doc_with_summary(std::move(section.summary));
  }

  // The parts of a file's section that only depend on the file, appended to `batch`; safe on any
  // thread.
  PreparedSection prepare(std::string_view key, std::string_view document, std::string name,
                          const FrontMatterInput& fm, std::string& batch) const {
    PreparedSection section;
    section.file_id = store::file_id_for_path(run_.project.project_id, key);
    section.name = std::move(name);
    section.doc_type = document_type_for(key);
    section.source = source(key);
    section.at = batch.size();
    if (run_.consent().include_metadata) {
      // The time its document was generated, which a later build that reuses the document gives
      // its section again: a part whose documents did not change is then the same text.
      const std::optional<std::string> generated_at = parse_generated_at(document);
      batch += generated_at ? build_individual_front_matter_at(run_.consent(), fm, run_.display_paths, *generated_at)
                            : build_individual_front_matter(run_.consent(), fm, run_.display_paths, run_.request.now);
    }
    const std::size_t body_at = batch.size();
    std::string storage;
    context_pack::append_neutralized_section_markers(batch, combined_section_body(document, run_.consent(), storage));
    section.size = batch.size() - section.at;
    section.summary = context_pack::entry_summary_of(std::string_view(batch).substr(body_at), section.name,
                                                     section.doc_type, section.source);
    return section;
  }

  bool claim_id(const std::string& file_id) { return seen_.insert(file_id).second; }
  // No section yet: the files' ids begin at ctx_001.
  bool nothing_claimed() const { return seen_.empty(); }

  FrontMatterInput front_matter(std::string source_type, std::string title, std::string uri,
                                std::optional<std::string> author = std::nullopt) const {
    FrontMatterInput fm;
    fm.project_id = run_.project.project_id;
    fm.source_type = std::move(source_type);
    fm.title = std::move(title);
    fm.uri = std::move(uri);
    fm.author_role = author ? "author" : "unknown";
    fm.author = std::move(author);
    return fm;
  }

  std::string display_name(std::string_view key) const {
    return document_display_name(key, run_.collections.display_names, run_.display_paths);
  }
  std::string source(std::string_view key) const { return source_display(key, run_.display_paths); }

 private:
  Result<void> mark_not_refreshed(const std::string& key) {
    const auto it = run_.collections.not_refreshed.find(key);
    if (it == run_.collections.not_refreshed.end()) return {};
    return emitter_.set_not_refreshed(it->second);
  }

  Result<void> account_pages(const std::string& key) {
    std::optional<PageAccounting> accounting;
    if (auto it = run_.collections.page_stats.find(key); it != run_.collections.page_stats.end()) {
      accounting = page_accounting_of(it->second);
    } else if (auto known = run_.reused_facts.find(key); known != run_.reused_facts.end()) {
      accounting = page_accounting_of(known->second);  // a reused document, as when it was converted
    }
    if (!accounting) return {};
    return emitter_.set_page_accounting(accounting->page_count, accounting->pages_extracted, std::move(accounting->issue));
  }

  // The section's declaration, its navigation facts and its front matter.
  Result<void> declare(std::string& out, const Section& section) {
    std::string file_id = store::file_id_for_path(run_.project.project_id, section.key);
    auto declared = section.ctx_id ? emitter_.begin_doc_with_ctx_id(*section.ctx_id, std::move(file_id), section.name,
                                                                    section.doc_type, section.source)
                                   : emitter_.begin_doc(std::move(file_id), section.name, section.doc_type,
                                                        section.source);
    VL_TRY(std::string declaration, std::move(declared));
    out += declaration;
    VL_TRY_VOID(mark_not_refreshed(section.key));
    if (section.parent_ctx_id) VL_TRY_VOID(emitter_.set_parent_ctx_id(*section.parent_ctx_id));
    if (section.issue) VL_TRY_VOID(emitter_.set_conversion_issue(*section.issue));
    if (section.page_accounting) VL_TRY_VOID(account_pages(section.key));
    if (section.front_matter && run_.consent().include_metadata) {
      out += build_individual_front_matter(run_.consent(), *section.front_matter, run_.display_paths, run_.request.now);
    }
    return {};
  }

  BuildRun& run_;
  context_pack::CombineNavEmitter& emitter_;
  std::unordered_set<std::string> seen_;  // the file ids that have a section
  std::string cleaned_;  // a cleaned body that could not be a view of its document
};

std::string attachment_name(const BuildRun& run, const std::string& key) {
  if (auto it = run.collections.doc_infos.find(key); it != run.collections.doc_infos.end()) return it->second.name;
  return email_attachment_display_name(key);
}

std::string attachment_type(const BuildRun& run, const std::string& key) {
  if (auto it = run.collections.doc_infos.find(key); it != run.collections.doc_infos.end()) return it->second.doc_type;
  return "document";
}

std::optional<std::string> attachment_issue(const BuildRun& run, const std::string& key) {
  if (auto it = run.collections.doc_infos.find(key); it != run.collections.doc_infos.end()) return it->second.issue;
  return std::nullopt;
}

Result<void> combine_emails(BuildRun& run, Combiner& combiner, context_pack::CombineNavEmitter& emitter,
                            std::string& out) {
  const auto& docs = run.collections.converted_documents;
  const std::vector<std::string>& order = run.collections.email_order;
  std::set<std::string> in_order(order.begin(), order.end());
  std::map<std::string, std::string> given_ids;  // attachment key → the id its section was written under
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::string& thread = order[i];
    if (!is_thread_key(thread)) continue;
    std::vector<std::string> attachments;
    // An attachment that already has its section gets no second id: a reference to an id that is
    // never written would point nowhere.
    for (std::size_t j = i + 1; j < order.size() && order[j].starts_with("email-attachment://"); ++j) {
      if (docs.contains(order[j]) && !combiner.claimed(order[j]) &&
          std::find(attachments.begin(), attachments.end(), order[j]) == attachments.end()) {
        attachments.push_back(order[j]);
      }
    }
    const auto thread_doc = docs.find(thread);
    if (thread_doc == docs.end()) {
      for (const std::string& key : attachments) {
        if (!combiner.claim(key)) continue;
        Section section{.key = key, .name = attachment_name(run, key), .doc_type = attachment_type(run, key),
                        .source = email_attachment_source_label(key), .issue = attachment_issue(run, key),
                        .page_accounting = true, .text = docs.at(key)};
        VL_TRY_VOID(combiner.add(out, section));
      }
      continue;
    }
    const std::vector<std::string> ids = emitter.reserve_ctx_ids(1 + attachments.size());
    std::map<std::string, std::string> refs;
    for (std::size_t j = i + 1; j < order.size() && order[j].starts_with("email-attachment://"); ++j) {
      if (auto given = given_ids.find(order[j]); given != given_ids.end()) refs[order[j]] = given->second;
    }
    for (std::size_t k = 0; k < attachments.size(); ++k) refs[attachments[k]] = ids[k + 1];
    const std::string marked = context_pack::replace_ctx_placeholders(thread_doc->second, refs);
    const std::string name = email_thread_title(thread);
    if (combiner.claim(thread)) {
      Section section{.ctx_id = ids[0], .key = thread, .name = name, .doc_type = document_type_for(thread),
                      .source = combiner.source(thread), .front_matter = combiner.front_matter("email", name, thread),
                      .text = marked};
      VL_TRY_VOID(combiner.add(out, section));
    }
    for (std::size_t k = 0; k < attachments.size(); ++k) {
      const std::string& key = attachments[k];
      if (!combiner.claim(key)) continue;
      Section section{.ctx_id = ids[k + 1], .key = key, .name = attachment_name(run, key),
                      .doc_type = attachment_type(run, key), .source = email_attachment_source_label(key),
                      .parent_ctx_id = ids[0], .issue = attachment_issue(run, key), .page_accounting = true,
                      .text = docs.at(key)};
      VL_TRY_VOID(combiner.add(out, section));
      given_ids[key] = ids[k + 1];
    }
  }
  for (const auto& [key, text] : docs) {
    if (!is_email_key(key) || in_order.contains(key) || !combiner.claim(key)) continue;
    const bool thread = is_thread_key(key);
    const std::string name = thread ? email_thread_title(key) : email_attachment_display_name(key);
    Section section{.key = key, .name = name, .doc_type = document_type_for(key), .source = combiner.source(key),
                    .text = text};
    if (thread) section.front_matter = combiner.front_matter("email", name, key);
    VL_TRY_VOID(combiner.add(out, section));
  }
  return {};
}

FrontMatterInput converted_file_front_matter(const Combiner& combiner, const std::string& key,
                                             const std::string& name) {
  const bool local = key.starts_with("/") || key.starts_with("file://");
  std::string title = local ? file_name_or(key, "Untitled")
                            : (name.starts_with("Google Drive: ") ? name.substr(14) : name);
  return combiner.front_matter("file", std::move(title), key.starts_with("/") ? "file://" + key : key);
}

FrontMatterInput knowledge_front_matter(const Combiner& combiner, const std::string& key, const std::string& name) {
  if (key.starts_with("web://")) return combiner.front_matter("web", name, key);
  std::string_view title = name;
  if (title.starts_with("Book: ")) title.remove_prefix(6);
  constexpr std::string_view dash = " \u2014 ";
  // The authors follow the last dash: a title may hold one of its own.
  if (const std::size_t at = title.rfind(dash); at != std::string_view::npos) {
    return combiner.front_matter("book", std::string(title.substr(0, at)), key,
                                 std::string(title.substr(at + dash.size())));
  }
  return combiner.front_matter("book", std::string(title), key);
}

std::string stem_of(const BuildRun& run, const fs::path& path, const std::string& key) {
  if (auto it = run.project.output_filenames.find(key); it != run.project.output_filenames.end()) return it->second;
  return legacy_individual_name(utils::path_text(path));
}

// The document stems of the remote items of the selection, whose documents and parts stay.
std::vector<std::string> remote_item_stems(const BuildRun& run) {
  std::vector<std::string> stems;
  const SelectionRoute& route = run.detection.route;
  auto add = [&](const std::string& uri) {
    if (auto it = run.project.output_filenames.find(uri); it != run.project.output_filenames.end()) {
      stems.push_back(it->second);
    }
  };
  for (const RoutedEmailThread& t : route.email_threads) add(t.uri);
  for (const auto* list : {&route.cloud_uris, &route.web_uris, &route.calibre_uris, &route.epub_uris}) {
    for (const std::string& uri : *list) add(uri);
  }
  return stems;
}

// The Markdown files of `individual` that no item of this build names. They are listed on a
// thread of their own while combining runs and removed on the stage's thread at its end, so a
// combining that fails removes none, as when the folder was read there.
struct StaleDocuments {
  bool nothing_expected = false;  // the clean-up is skipped, with a warning
  std::vector<fs::path> paths;    // listed before any failure to read the folder
  Result<void> listed;
};

StaleDocuments list_stale_documents(const BuildRun& run) {
  StaleDocuments out;
  std::error_code ec;
  if (!fs::is_directory(run.individual, ec)) return out;
  std::unordered_set<std::string> expected;
  expected.reserve(run.detection.files_to_convert.size() + run.detection.unchanged_files.size());
  for (const auto* list : {&run.detection.files_to_convert, &run.detection.unchanged_files}) {
    for (const fs::path& path : *list) expected.insert(stem_of(run, path, run.detection.route.local_keys.of(path)) + ".md");
  }
  for (const std::string& stem : remote_item_stems(run)) expected.insert(stem + ".md");
  if (expected.empty()) {
    out.nothing_expected = true;
    return out;
  }
  // The last pack's documents this build set aside go with it; any other was left by a killed one.
  std::unordered_set<std::string> set_aside;
  set_aside.reserve(run.replaced_documents.size());
  for (const fs::path& path : run.replaced_documents) set_aside.insert(path.filename().native());
  fs::directory_iterator it(run.individual, ec);
  if (ec) {
    out.listed = fail("Failed to read individual directory: {}", ec.message());
    return out;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    if (it->path().extension() == replaced_document_suffix) {
      if (!set_aside.contains(it->path().filename().native())) out.paths.push_back(it->path());
      continue;
    }
    if (it->path().extension() != ".md") continue;
    const std::string name = it->path().filename().native();
    if (!text::is_valid_utf8(name) || expected.contains(name)) continue;
    out.paths.push_back(it->path());
  }
  if (ec) out.listed = fail("Failed to read directory entry: {}", ec.message());
  return out;
}

Result<void> remove_stale_documents(StaleDocuments stale) {
  if (stale.nothing_expected) {
    utils::log_warning("[varnelith] No expected files found - skipping cleanup to avoid deleting all files");
    return {};
  }
  for (const fs::path& path : stale.paths) {
    std::error_code rm_ec;
    if (!fs::remove(path, rm_ec) && rm_ec) {
      utils::log_warning(
          fmt::format("[varnelith] Failed to remove old file {}: {}", path.filename().native(), rm_ec.message()));
    }
  }
  return std::move(stale.listed);
}

// A failed step of the stage ends the build through the error event.
Result<void> reported(BuildRun& run, Result<void> r) {
  if (!r) return pack_error(run, std::move(r).error().text);
  return r;
}

// Sorts the converted texts into files, emails and knowledge, puts the files in section order,
// and reserves room for every text and its declaration, so the texts grow without copying
// themselves again and again.
void order_and_reserve(const BuildRun& run, CombinedTexts& out) {
  constexpr std::size_t declaration_room = 256;
  std::size_t file_bytes = 0, email_bytes = 0, knowledge_bytes = 0;
  std::vector<std::string> file_keys;
  for (const auto& [key, text] : run.collections.converted_documents) {
    const auto on_disk = run.collections.documents_on_disk.find(key);
    const std::size_t size = on_disk == run.collections.documents_on_disk.end() ? text.size() : on_disk->second.size;
    const std::size_t room = size + declaration_room;
    if (is_email_key(key)) {
      email_bytes += room;
      continue;
    }
    (is_knowledge_key(key) ? knowledge_bytes : file_bytes) += room;
    (is_knowledge_key(key) ? out.knowledge_keys : file_keys).push_back(key);
  }
  // Reused documents are not measured beforehand; the files parts of the last build are about
  // as large as their sections.
  if (!run.detection.unchanged_files.empty() && run.project.combined_outputs_info) {
    for (const model::OutputFileInfo& part : run.project.combined_outputs_info->files) file_bytes += part.character_count;
  }
  reserve_large_buffer(out.files, file_bytes);
  reserve_large_buffer(out.emails, email_bytes);
  reserve_large_buffer(out.knowledge, knowledge_bytes);
  out.file_keys = order_file_entries(std::move(file_keys), &run.detection.route.local_keys);
}

Result<void> add_knowledge(BuildRun& run, Combiner& combiner, CombinedTexts& out) {
  for (const std::string& key : out.knowledge_keys) {
    if (!combiner.claim(key)) continue;
    const std::string name = combiner.display_name(key);
    Section section{.key = key, .name = name, .doc_type = document_type_for(key), .source = combiner.source(key),
                    .front_matter = knowledge_front_matter(combiner, key, name),
                    .text = run.collections.converted_documents.at(key)};
    VL_TRY_VOID(reported(run, combiner.add(out.knowledge, section)));
  }
  return {};
}

// A file's section in the files text: converted by this build, or unchanged since an earlier one
// (its source path, whose individual document is read back). Both point into the run.
struct FileSection {
  const std::string* key = nullptr;
  const fs::path* unchanged = nullptr;
};

// Converted and unchanged files together in key order, so that a file converted again keeps its
// place, and every other file its place and ctx id; of one key the converted file comes first.
// A key made on the spot for an unchanged path is kept in `made`.
std::vector<FileSection> files_in_section_order(const BuildRun& run, const CombinedTexts& out,
                                                std::deque<std::string>& made) {
  const LocalFileKeys& local_keys = run.detection.route.local_keys;
  std::vector<FileSection> unchanged;
  unchanged.reserve(run.detection.unchanged_files.size());
  for (const fs::path& path : run.detection.unchanged_files) {
    const std::string* key = local_keys.canonical(path);
    if (!key) key = &made.emplace_back(local_keys.of(path));
    unchanged.push_back({key, &path});
  }
  std::stable_sort(unchanged.begin(), unchanged.end(), [](const auto& a, const auto& b) { return *a.key < *b.key; });
  std::vector<FileSection> files;
  files.reserve(out.file_keys.size() + unchanged.size());
  std::size_t u = 0;
  for (const std::string& key : out.file_keys) {
    for (; u < unchanged.size() && *unchanged[u].key < key; ++u) files.push_back(unchanged[u]);
    files.push_back({&key, nullptr});
  }
  for (; u < unchanged.size(); ++u) files.push_back(unchanged[u]);
  return files;
}

PreparedSection failed_section(std::string error) {
  PreparedSection failed{.kind = PreparedSection::Kind::failed};
  failed.error = std::move(error);
  return failed;
}

// Each thread reads the documents it prepares into one buffer of its own; the threads, and their
// buffers, end with the stage (its taker waits and reads none itself).
std::string& read_buffer() {
  thread_local std::string buffer;
  return buffer;
}

// A converted file's section, its text read back from its individual document when it was written to one.
PreparedSection prepare_converted(const BuildRun& run, const Combiner& combiner, const std::string& key,
                                  std::string& batch) {
  std::string_view text = run.collections.converted_documents.at(key);
  if (const auto on_disk = run.collections.documents_on_disk.find(key);
      on_disk != run.collections.documents_on_disk.end()) {
    // Written by this build a moment ago; not finding it again means the pack cannot be complete.
    utils::FileStamp stamp;
    if (auto read =
            utils::read_file_text_into(on_disk->second.path, max_individual_document_bytes, read_buffer(), &stamp);
        !read) {
      return failed_section(fmt::format("Failed to read individual file {}: {}", utils::path_text(on_disk->second.path),
                                        read.error().text));
    }
    text = read_buffer();
    std::string name = combiner.display_name(key);
    PreparedSection section =
        combiner.prepare(key, text, std::move(name), converted_file_front_matter(combiner, key, combiner.display_name(key)), batch);
    section.stamp = stamp;
    return section;
  }
  std::string name = combiner.display_name(key);
  const FrontMatterInput fm = converted_file_front_matter(combiner, key, name);
  return combiner.prepare(key, text, std::move(name), fm, batch);
}

// An unchanged file's section from its individual document of an earlier build.
PreparedSection prepare_unchanged(const BuildRun& run, const Combiner& combiner, const std::string& key,
                                  const fs::path& path, std::string& batch) {
  fs::path document = run.individual / (stem_of(run, path, key) + ".md");
  std::string& text = read_buffer();
  utils::FileStamp stamp;
  if (auto read = utils::read_file_text_into(document, max_individual_document_bytes, text, &stamp); !read) {
    // Looked for only when it cannot be read: one question to the system per document instead of two.
    std::error_code ec;
    if (!fs::exists(document, ec)) return PreparedSection{.kind = PreparedSection::Kind::missing};
    PreparedSection failed = failed_section(std::move(read.error().text));
    failed.document = std::move(document);
    return failed;
  }
  std::string name;
  if (auto it = run.collections.display_names.find(key); it != run.collections.display_names.end()) {
    name = it->second;
  } else {
    name = run.display_paths.of(path);
  }
  PreparedSection section = combiner.prepare(
      key, text, std::move(name), combiner.front_matter("file", file_name_or(key, "Untitled"), "file://" + key), batch);
  section.document = std::move(document);
  section.stamp = stamp;
  return section;
}

// The file name of a converted file's individual document, empty when it has none.
std::string document_name_of_converted(const BuildRun& run, const std::string& key) {
  const auto on_disk = run.collections.documents_on_disk.find(key);
  if (on_disk == run.collections.documents_on_disk.end()) return {};
  return utils::path_text(on_disk->second.path.filename());
}

// Adds one prepared file section; a converted file that cannot be read back ends the build, an
// unchanged one is left out (with a warning when its document could not be read), and so is one
// whose file an unchanged file before it stands for (`unchanged_included`).
Result<void> add_file_section(BuildRun& run, Combiner& combiner, CombinedTexts& out,
                              std::unordered_set<std::string>& unchanged_included, const FileSection& file,
                              PreparedSection& prepared, std::string_view batch, std::string& into,
                              std::optional<std::string> ctx_id = std::nullopt) {
  const std::string& key = *file.key;
  if (!file.unchanged) {
    if (prepared.kind == PreparedSection::Kind::failed) {
      if (!combiner.claim(key)) return {};
      return pack_error(run, prepared.error);
    }
    if (const auto on_disk = run.collections.documents_on_disk.find(key);
        on_disk != run.collections.documents_on_disk.end()) {
      out.documents_read.insert(on_disk->second.path.native());
    }
    if (!combiner.claim_id(prepared.file_id)) return {};
    out.file_sections.push_back({key, document_name_of_converted(run, key), into.size(), prepared.stamp});
    return reported(run, combiner.add_prepared(into, key, prepared, batch, std::move(ctx_id)));
  }
  const std::optional<std::string> uri = run.detection.route.local_keys.file_uri(key);
  if (uri && unchanged_included.contains(*uri)) return {};
  if (prepared.kind == PreparedSection::Kind::missing) return {};
  if (prepared.kind == PreparedSection::Kind::failed) {
    utils::log_warning(fmt::format("[varnelith] Failed to read existing individual file {}: {}",
                                   utils::path_text(prepared.document), prepared.error));
    return {};
  }
  out.documents_read.insert(prepared.document.native());
  if (!combiner.claim_id(prepared.file_id)) return {};
  out.file_sections.push_back({key, utils::path_text(prepared.document.filename()), into.size(), prepared.stamp});
  VL_TRY_VOID(reported(run, combiner.add_prepared(into, key, prepared, batch, std::move(ctx_id))));
  if (uri) unchanged_included.insert(*uri);
  return {};
}

// The recorded section of an unchanged file whose document is still the recorded one; none for any
// other file. Both lists are in key order: `next` walks the record beside the files.
const RecordedSection* recorded_unchanged(const BuildRun& run, const FileSection& file, const KeptRecord& kept,
                                          const DocumentStamps& documents, std::size_t& next) {
  const std::vector<RecordedSection>& sections = kept.record.sections;
  while (next < sections.size() && sections[next].key < *file.key) ++next;
  if (next == sections.size() || sections[next].key != *file.key) return nullptr;
  const std::size_t at = next++;
  const RecordedSection& s = sections[at];
  if (!file.unchanged || !kept.documents_stamps[at]) return nullptr;
  // Its document is named as the full road names it: "{stem}.md".
  const auto stem = run.project.output_filenames.find(s.key);
  const std::string_view name = s.document;
  if (stem == run.project.output_filenames.end() || name.size() != stem->second.size() + 3 ||
      !name.starts_with(stem->second) || !name.ends_with(".md")) {
    return nullptr;
  }
  const auto found = documents.find(s.document);
  if (found == documents.end() || found->second != *kept.documents_stamps[at]) return nullptr;
  return &s;
}

// A rebuild beside the last build's record: the files in section order, each unchanged file whose
// document is still the recorded one taken from the record under the id of its new place (when the
// id keeps its width: a wider one would change where its text is cut), every other one made and
// left out as the full road makes and leaves it, into a text of its own. False, with nothing made,
// when more than a few files would be made: the full road then reads them on its threads.
Result<bool> add_files_beside_record(BuildRun& run, Combiner& combiner, CombinedTexts& out,
                                     const std::vector<FileSection>& files, std::shared_ptr<const KeptRecord> record,
                                     const std::unordered_set<std::string>& converted) {
  const KeptRecord& old = *record;
  const DocumentStamps& documents = run.document_times.empty() ? old.documents : run.document_times;
  std::vector<const RecordedSection*> recorded(files.size());
  std::size_t next = 0;
  std::size_t to_make = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    recorded[i] = recorded_unchanged(run, files[i], old, documents, next);
    if (!recorded[i]) ++to_make;
  }
  if (files.empty() || to_make > std::max<std::size_t>(64, files.size() / 8)) return false;
  // The recorded sizes of the last section were cut with nothing after it (a carriage return at its
  // end stays); of any other, with the next declaration's line feed after it. A recorded section
  // that is last now and was not, or was last and is not now, is made again.
  const auto last_recorded = &old.record.sections.back();
  for (std::size_t i = 0; i + 1 < files.size(); ++i) {
    if (recorded[i] == last_recorded) recorded[i] = nullptr;
  }
  if (recorded.back() && recorded.back() != last_recorded) recorded.back() = nullptr;

  KeptFiles kept{.record = std::move(record)};
  const LocalFileKeys& local_keys = run.detection.route.local_keys;
  std::unordered_set<std::string> unchanged_included;
  unchanged_included.reserve(files.size());
  out.documents_read.reserve(files.size());
  std::string batch;
  // File i made as the full road makes it, under the id of the next place; false when left out.
  auto make = [&](std::size_t i, const std::optional<std::string>& uri) -> Result<bool> {
    const FileSection& file = files[i];
    batch.clear();
    PreparedSection prepared;
    if (!file.unchanged) {
      prepared = prepare_converted(run, combiner, *file.key, batch);
    } else if (uri && converted.contains(*uri)) {
      prepared = PreparedSection{.kind = PreparedSection::Kind::missing};
    } else {
      prepared = prepare_unchanged(run, combiner, *file.key, *file.unchanged, batch);
    }
    std::string& text = kept.texts.emplace_back();
    const std::size_t marks = out.file_sections.size();
    VL_TRY_VOID(add_file_section(run, combiner, out, unchanged_included, file, prepared, batch, text,
                                 context_pack::format_ctx_id(kept.fresh.size() + 1)));
    if (out.file_sections.size() == marks) {
      kept.texts.pop_back();
      return false;
    }
    kept.fresh.push_back(kept.texts.size() - 1);
    kept.from.push_back(0);
    kept.keys.push_back(*file.key);
    kept.documents.push_back(out.file_sections.back().document);
    kept.stamps.push_back(out.file_sections.back().stamp);
    return true;
  };
  std::size_t last_kept_file = files.size();  // the file of the last section, when that one is kept
  for (std::size_t i = 0; i < files.size(); ++i) {
    const FileSection& file = files[i];
    const std::optional<std::string> uri = file.unchanged ? local_keys.file_uri(*file.key) : std::nullopt;
    if (const RecordedSection* s = recorded[i]) {
      const auto at = static_cast<std::size_t>(s - old.record.sections.data());
      // Passed over as the full road passes it over: its file was converted, or stands for another.
      if (uri && (converted.contains(*uri) || unchanged_included.contains(*uri))) continue;
      if (context_pack::ctx_id_size(at + 1) == context_pack::ctx_id_size(kept.fresh.size() + 1)) {
        kept.fresh.emplace_back();
        kept.from.push_back(at);
        out.documents_read.insert((run.individual / s->document).native());
        if (uri) unchanged_included.insert(*uri);
        last_kept_file = i;
        continue;
      }
    }
    VL_TRY(const bool made, make(i, uri));
    if (made) last_kept_file = files.size();
  }
  // The files after it were all left out: a section recorded as another's predecessor is last now,
  // and is made again (see above).
  if (last_kept_file < files.size() && kept.from.back() + 1 != old.record.sections.size()) {
    kept.fresh.pop_back();
    kept.from.pop_back();
    const std::optional<std::string> uri =
        files[last_kept_file].unchanged ? local_keys.file_uri(*files[last_kept_file].key) : std::nullopt;
    if (uri) unchanged_included.erase(*uri);
    VL_TRY_VOID(make(last_kept_file, uri));
  }
  out.file_sections.clear();
  // Nothing left of the files: the full road writes the one empty part.
  if (kept.fresh.empty()) return false;
  out.kept = std::move(kept);
  return true;
}

// The files of the build in key order, each prepared ahead on a few threads. `converted` holds the
// file URIs of the converted files: an unchanged file that is one of them, or that another
// unchanged file before it stands for already, is passed over.
Result<void> add_files(BuildRun& run, Combiner& combiner, CombinedTexts& out,
                       const std::unordered_set<std::string>& converted) {
  std::deque<std::string> made_keys;
  const std::vector<FileSection> files = files_in_section_order(run, out, made_keys);
  if (std::shared_ptr<const KeptRecord> record = run.kept_record.valid() ? run.kept_record.get() : nullptr;
      record && kept_parts_may_serve(run) && combiner.nothing_claimed()) {
    VL_TRY(const bool added, add_files_beside_record(run, combiner, out, files, std::move(record), converted));
    if (added) return {};
  }
  const LocalFileKeys& local_keys = run.detection.route.local_keys;
  auto prepare = [&](std::size_t i, std::string& batch) {
    const FileSection& file = files[i];
    if (!file.unchanged) return prepare_converted(run, combiner, *file.key, batch);
    // Converted in this build: its section is the converted one.
    if (const auto uri = local_keys.file_uri(*file.key); uri && converted.contains(*uri)) {
      return PreparedSection{.kind = PreparedSection::Kind::missing};
    }
    return prepare_unchanged(run, combiner, *file.key, *file.unchanged, batch);
  };
  // A few dozen small documents to each hand-over: handing them over one by one cost more in
  // waking the threads than preparing them.
  constexpr std::size_t batch = 32;
  const std::size_t batches = (files.size() + batch - 1) / batch;
  OrderedPrefetch<PreparedBatch> sections(batches, read_back_threads(), 4 * read_back_threads(), [&](std::size_t b) {
    PreparedBatch prepared;
    for (std::size_t i = b * batch; i < std::min(files.size(), (b + 1) * batch); ++i) {
      prepared.sections.push_back(prepare(i, prepared.text));
    }
    return prepared;
  }, OrderedPrefetch<PreparedBatch>::Taker::waits);
  // The threads read `converted`; the unchanged files' URIs are kept apart.
  std::unordered_set<std::string> added_unchanged;
  for (std::size_t b = 0; b < batches; ++b) {
    PreparedBatch prepared = sections.take(b);
    for (std::size_t k = 0; k < prepared.sections.size(); ++k) {
      const std::size_t i = b * batch + k;
      VL_TRY_VOID(
          add_file_section(run, combiner, out, added_unchanged, files[i], prepared.sections[k], prepared.text, out.files));
    }
  }
  return {};
}

}  // namespace

Result<CombinedTexts> run_combining_stage(BuildRun& run, context_pack::CombineNavEmitter& emitter) {
  enter_stage(run.events, run.project.project_id, "combining", "Combining files", 85);
  std::future<StaleDocuments> stale = std::async(std::launch::async, [&run] { return list_stale_documents(run); });
  CombinedTexts out;
  Combiner combiner(run, emitter);
  order_and_reserve(run, out);
  std::unordered_set<std::string> converted;
  converted.reserve(out.file_keys.size());
  for (const std::string& key : out.file_keys) {
    if (auto uri = run.detection.route.local_keys.file_uri(key)) converted.insert(*uri);
  }

  VL_TRY_VOID(reported(run, combine_emails(run, combiner, emitter, out.emails)));
  VL_TRY_VOID(add_files(run, combiner, out, converted));
  VL_TRY_VOID(add_knowledge(run, combiner, out));
  VL_TRY_VOID(remove_stale_documents(stale.get()));
  if (run.staging) run.staging->free_with_staging(std::move(run.replaced_documents));
  remove_stale_item_parts(run.pack_folder, remote_item_stems(run));
  return out;
}

}  // namespace vl::commands::build
