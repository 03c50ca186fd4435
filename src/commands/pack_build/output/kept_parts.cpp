#include "commands/pack_build/output/kept_parts.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <optional>
#include <string>

#include "commands/pack_build/build_record.hpp"
#include "commands/pack_build/build_run.hpp"
#include "commands/pack_build/pack_file_writer.hpp"
#include "context_pack/context_pack_batching.hpp"
#include "utils/file_io.hpp"
#include "utils/hash.hpp"
#include "utils/local_source_path.hpp"
#include "utils/log.hpp"
#include "utils/parallel_for.hpp"

namespace fs = std::filesystem;

namespace vl::commands::build {

namespace {

// Changed whenever what a record describes is written differently: an older record is then not believed.
constexpr std::uint32_t record_version = 1;
// A record of a pack of many thousand files is a few megabytes; anything larger is not ours.
constexpr std::uint64_t max_record_bytes = 256ull << 20;
constexpr std::uint64_t max_navigation_bytes = 1ull << 30;
constexpr std::string_view separator = "\n\n";

std::optional<utils::FileStamp> parse_stamp(std::string_view text) {
  std::int64_t n[5] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 5; ++i) {
    if (i > 0) {
      if (at == end || *at != ' ') return std::nullopt;
      ++at;
    }
    const auto [next, ec] = std::from_chars(at, end, n[i]);
    if (ec != std::errc() || next == at) return std::nullopt;
    at = next;
  }
  if (at != end || n[0] < 0) return std::nullopt;
  return utils::FileStamp{static_cast<std::uint64_t>(n[0]), n[1], n[2], static_cast<std::uint64_t>(n[3]),
                          static_cast<std::uint64_t>(n[4])};
}

// A part's file as its rename leaves it: the same but for the status-change time.
bool same_file_but_changed_time(const utils::FileStamp& a, const utils::FileStamp& b) {
  return a.size == b.size && a.modified_ns == b.modified_ns && a.device == b.device && a.inode == b.inode;
}

// Piece sizes between single spaces, each one to the hard limit; false for anything else.
bool parse_sizes(std::string_view text, std::vector<std::size_t>& out) {
  out.clear();
  const char* at = text.data();
  const char* end = text.data() + text.size();
  while (at != end) {
    if (!out.empty()) {
      if (*at != ' ') return false;
      ++at;
    }
    std::uint64_t n = 0;
    const auto [next, ec] = std::from_chars(at, end, n);
    if (ec != std::errc() || next == at || n == 0 || n > pack_part_hard_limit_bytes) return false;
    out.push_back(static_cast<std::size_t>(n));
    at = next;
  }
  return !out.empty();
}

std::string sizes_text(std::span<const std::size_t> sizes) {
  std::string out;
  for (const std::size_t size : sizes) {
    if (!out.empty()) out += ' ';
    out += std::to_string(size);
  }
  return out;
}

std::string record_digest(const SectionRecord& r) {
  utils::FieldDigest d;
  d.add_number(r.v);
  d.add_field(r.settings);
  d.add_field(r.navigation);
  d.add_number(static_cast<std::int64_t>(r.parts.size()));
  for (const RecordedPart& p : r.parts) {
    d.add_field(p.filename);
    d.add_field(p.stamp);
    d.add_number(static_cast<std::int64_t>(p.head));
    d.add_number(static_cast<std::int64_t>(p.pieces));
  }
  d.add_number(static_cast<std::int64_t>(r.sections.size()));
  for (const RecordedSection& s : r.sections) {
    d.add_field(s.key);
    d.add_field(s.document);
    d.add_field(s.stamp);
    d.add_field(s.pieces);
    d.add_number(static_cast<std::int64_t>(s.entry_at));
    d.add_number(static_cast<std::int64_t>(s.entry_size));
  }
  return d.hex();
}

// The stamp of a file of the last pack's "combined" when it is still the one both records name:
// this record as it was staged, the build record with the status-change time of its rename.
std::optional<utils::FileStamp> still_recorded(const fs::path& file, std::string_view staged,
                                               const std::vector<RecordedOutput>& outputs,
                                               const std::string& relative) {
  const std::optional<utils::FileStamp> recorded = parse_stamp(staged);
  const auto now = utils::read_file_stamp(utils::path_text(file));
  if (!recorded || !now || !same_file_but_changed_time(*recorded, *now)) return std::nullopt;
  const auto output = std::lower_bound(outputs.begin(), outputs.end(), relative,
                                       [](const RecordedOutput& o, const std::string& path) { return o.path < path; });
  if (output == outputs.end() || output->path != relative || output->size != now->size ||
      output->modified_ns != now->modified_ns || output->changed_ns != now->changed_ns ||
      output->device != now->device || output->inode != now->inode) {
    return std::nullopt;
  }
  return *now;
}

// The parts a record names must be the files a build of that many parts writes.
bool part_names_as_written(const std::vector<RecordedPart>& parts) {
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].filename != part_file_stem(CombinedCategory::files, k + 1, parts.size()) + ".md") return false;
  }
  return !parts.empty();
}

}  // namespace

std::string stamp_text(const utils::FileStamp& s) {
  return fmt::format("{} {} {} {} {}", s.size, s.modified_ns, s.changed_ns, s.device, s.inode);
}

std::string section_settings_key(const BuildRun& run) {
  utils::FieldDigest d;
  d.add_number(record_version);
  d.add_number(static_cast<std::int64_t>(pack_part_target_bytes));
  d.add_number(static_cast<std::int64_t>(pack_part_hard_limit_bytes));
  d.add_field(run.project.project_id);
  d.add_field(json::to_compact(run.consent()));
  d.add_number(static_cast<std::int64_t>(run.display_roots.size()));
  for (const fs::path& root : run.display_roots) d.add_field(root.native());
  return d.hex();
}

bool kept_parts_may_serve(const BuildRun& run) {
  return only_local_files(run.detection.route) && run.staging.has_value() && run.had_pack && !run.request.force_full;
}

std::shared_ptr<const KeptRecord> read_kept_record(const fs::path& pack_folder, const std::string& settings,
                                                   std::size_t notice, bool read_documents) {
  const fs::path combined = pack_folder / "combined";
  auto text = utils::read_file_text(pack_folder / section_record_file, max_record_bytes);
  if (!text) return nullptr;
  auto read = json::read_text<SectionRecord>(*text);
  if (!read || read->v != record_version || read->digest != record_digest(*read) || read->settings != settings ||
      !part_names_as_written(read->parts) || read->sections.empty()) {
    return nullptr;
  }
  auto kept = std::make_shared<KeptRecord>();
  kept->record = std::move(*read);
  const SectionRecord& r = kept->record;
  const std::vector<RecordedOutput> outputs = recorded_outputs(pack_folder);

  // Every piece's place in the parts, from the sizes; they must add up to each part's file.
  std::vector<std::size_t> sizes;
  std::vector<std::size_t> all;
  kept->documents_stamps.reserve(r.sections.size());
  for (const RecordedSection& s : r.sections) {
    if (!parse_sizes(s.pieces, sizes)) return nullptr;
    kept->documents_stamps.push_back(parse_stamp(s.stamp));
    kept->first_piece.push_back(all.size());
    all.insert(all.end(), sizes.begin(), sizes.end());
  }
  std::size_t next = 0;
  for (std::size_t k = 0; k < r.parts.size(); ++k) {
    const RecordedPart& p = r.parts[k];
    if (p.pieces == 0 || p.pieces > all.size() - next || p.head > pack_part_hard_limit_bytes) return nullptr;
    const auto stamp = still_recorded(combined / p.filename, p.stamp, outputs, "combined/" + p.filename);
    if (!stamp) return nullptr;
    kept->part_first.push_back(next);
    std::uint64_t at = p.head;
    for (std::size_t i = 0; i < p.pieces; ++i, ++next) {
      if (i > 0) at += separator.size();
      kept->places.push_back({static_cast<std::uint32_t>(k), at, all[next]});
      at += all[next];
    }
    if (notice > 0) at += separator.size() + notice;
    if (at != stamp->size) return nullptr;
  }
  if (next != all.size()) return nullptr;

  // The navigation file, whose entries the kept sections take as they are.
  const fs::path navigation = combined / navigation_file;
  if (!still_recorded(navigation, r.navigation, outputs, "combined/" + std::string(navigation_file))) return nullptr;
  auto navigation_text = utils::read_file_text(navigation, max_navigation_bytes);
  if (!navigation_text) return nullptr;
  kept->navigation = std::move(*navigation_text);
  for (const RecordedSection& s : r.sections) {
    if (s.entry_size < 2 || s.entry_at > kept->navigation.size() ||
        s.entry_size > kept->navigation.size() - s.entry_at || kept->navigation[s.entry_at] != '{' ||
        kept->navigation[s.entry_at + s.entry_size - 1] != '}') {
      return nullptr;
    }
  }
  if (read_documents && !documents_digest(pack_folder / "individual", &kept->documents)) return nullptr;
  return kept;
}

std::optional<PendingSectionRecord> record_of_full_files(const BuildRun& run, const std::vector<FileSectionMark>& marks,
                                                         const CategoryParts& parts,
                                                         const std::vector<std::size_t>& piece_units,
                                                         const std::vector<context_pack::EntrySpan>& spans,
                                                         std::size_t entries) {
  if (!only_local_files(run.detection.route) || marks.empty() || entries != marks.size() ||
      spans.size() != marks.size()) {
    return std::nullopt;
  }
  PendingSectionRecord pending;
  SectionRecord& r = pending.record;
  r.v = record_version;
  r.settings = section_settings_key(run);
  // Each piece belongs to the section its unit begins in; no unit begins before the first.
  std::vector<std::vector<std::size_t>> sizes(marks.size());
  std::size_t section = 0;
  std::size_t piece = 0;
  for (std::size_t k = 0; k < parts.views.parts.size(); ++k) {
    const std::vector<std::string_view>& views = parts.views.parts[k];
    r.parts.push_back({.filename = parts.infos[k].filename, .head = parts.heads[k].size(), .pieces = views.size()});
    for (const std::string_view view : views) {
      if (piece >= piece_units.size() || view.empty()) return std::nullopt;
      const std::size_t unit = piece_units[piece++];
      if (unit < marks.front().at) return std::nullopt;
      while (section + 1 < marks.size() && marks[section + 1].at <= unit) ++section;
      sizes[section].push_back(view.size());
    }
  }
  if (piece != piece_units.size()) return std::nullopt;
  pending.staged.assign(r.parts.size(), true);
  r.sections.reserve(marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (sizes[i].empty()) return std::nullopt;
    r.sections.push_back({.key = marks[i].key,
                          .document = marks[i].document,
                          .stamp = marks[i].stamp ? stamp_text(*marks[i].stamp) : std::string(),
                          .pieces = sizes_text(sizes[i]),
                          .entry_at = spans[i].at,
                          .entry_size = spans[i].size});
  }
  return pending;
}

namespace {

// A piece of a rebuild's files text: a recorded one (its place in the last pack) or one of a new
// section (its text), as indexes, its size kept beside it: a large pack has some eighty thousand
// pieces, and fresh memory costs more to clear than to fill.
struct PlannedPiece {
  static constexpr std::uint32_t none = ~std::uint32_t{0};
  std::uint32_t kept = none;  // into KeptRecord::places
  std::uint32_t text = none;  // of a new piece, into the new pieces' texts
  // A recorded section's first piece under a new id of the same width, into the moved id lines:
  // its id line is the new one in place of the old, and the rest of it is as the old part holds it.
  std::uint32_t moved = none;
};

// The lines that open a moved section's first piece: under its new id, and under its old one.
struct MovedIdLines {
  std::string_view now;
  std::string_view before;
};

// The planned pieces, their sizes beside them as the cutting into parts reads them.
struct PlannedPieces {
  std::vector<PlannedPiece> pieces;
  std::vector<std::size_t> sizes;
  std::vector<std::string_view> texts;
  std::vector<MovedIdLines> moved;
  void add(PlannedPiece piece, std::size_t size) {
    pieces.push_back(piece);
    sizes.push_back(size);
  }
};

// The last pack's files are not what its record says (made by hand to look so): the build ends,
// and the record goes, so that the next build makes every section anew.
Error not_as_recorded(const BuildRun& run, std::string_view file) {
  std::error_code ec;
  fs::remove(run.pack_folder / section_record_file, ec);
  return fail("The last pack's {} is not as its record describes it; the next build writes it anew", file);
}

// "[id: {ctx_id}]", the line that opens a section's first piece.
std::string id_line_of(std::size_t number) { return "[id: " + context_pack::format_ctx_id(number) + "]"; }

// The text of an entry of the last navigation under a new id of the same width: the entry opens
// with its ctx id, as append_navigation_entry writes it.
constexpr std::string_view entry_opening = "{\n      \"ctx_id\": \"";

// The new sections' pieces, cut from each section's text on its own as the split of the whole text
// cuts them: a section that ends in a carriage return is given the line feed that the next
// declaration brings it (the last section has none).
bool new_section_pieces(const KeptFiles& files, std::size_t text, bool last,
                        std::deque<std::string>& storage, PlannedPieces& out, std::vector<std::size_t>& sizes) {
  std::string_view section = files.texts[text];
  if (!last && section.ends_with('\r')) section = storage.emplace_back(std::string(section) + "\n");
  sizes.clear();
  for (const context_pack::Piece& piece :
       context_pack::split_into_pieces(section, pack_part_target_bytes, pack_part_hard_limit_bytes, storage)) {
    if (piece.text.empty()) return false;
    out.add({.text = static_cast<std::uint32_t>(out.texts.size())}, piece.text.size());
    out.texts.push_back(piece.text);
    sizes.push_back(piece.text.size());
  }
  return !sizes.empty();
}

// The planning and writing of one rebuild's files parts and navigation.
class KeptFilesWriter {
  struct OldPart;
  using Buffers = std::vector<std::unique_ptr<OldPart>>;

 public:
  KeptFilesWriter(const BuildRun& run, const CombinedPartsInput& input, const KeptFiles& files,
                  PendingSectionRecord& pending)
      : run_(run), input_(input), files_(files), old_(*files.record), pending_(pending) {}

  // Every piece in order, and this build's record of the new sections.
  Result<void> collect_pieces() {
    const std::size_t count = files_.fresh.size();
    pending_.record = SectionRecord{.v = record_version, .settings = old_.record.settings};
    // The kept sections' entries are copied from the old record on the record's own thread.
    pending_.from = files_.record;
    pending_.sources = files_.from;
    pending_.fresh.clear();
    // Every index of a piece fits the planned ones' fields.
    if (old_.places.size() >= PlannedPiece::none / 2) return fail("the last pack has too many pieces");
    planned_.pieces.reserve(old_.places.size() + 16);
    planned_.sizes.reserve(old_.places.size() + 16);
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < count; ++i) {
      if (const auto& text = files_.fresh[i]) {
        if (!new_section_pieces(files_, *text, i + 1 == count, storage_, planned_, sizes) ||
            planned_.texts.size() >= PlannedPiece::none / 2) {
          return fail("the sections could not be cut into pieces");
        }
        const auto& stamp = files_.stamps[*text];
        pending_.fresh.emplace_back(i, RecordedSection{.key = files_.keys[*text],
                                                       .document = files_.documents[*text],
                                                       .stamp = stamp ? stamp_text(*stamp) : std::string(),
                                                       .pieces = sizes_text(sizes)});
        continue;
      }
      const std::size_t from = files_.from[i];
      const std::size_t first = old_.first_piece[from];
      const std::size_t end = from + 1 < old_.first_piece.size() ? old_.first_piece[from + 1] : old_.places.size();
      for (std::size_t p = first; p < end; ++p) {
        planned_.add({.kept = static_cast<std::uint32_t>(p)}, old_.places[p].size);
      }
      if (from != i && end > first) {
        planned_.pieces[planned_.pieces.size() - (end - first)].moved = static_cast<std::uint32_t>(planned_.moved.size());
        planned_.moved.push_back({storage_.emplace_back(id_line_of(i + 1)), storage_.emplace_back(id_line_of(from + 1))});
      }
    }
    return {};
  }

  // The parts: each kept as it is, or its opening blocks and pieces (the kept ones' bytes in the
  // old parts), planned before anything is written; their records go to `out`.
  Result<void> plan_parts(std::vector<model::OutputFileInfo>& out) {
    const std::vector<std::size_t> counts =
        context_pack::pack_piece_sizes(planned_.sizes, pack_part_target_bytes, pack_part_hard_limit_bytes);
    const std::size_t total = counts.size();
    rewritten_.resize(total);
    std::size_t next = 0;
    for (std::size_t k = 0; k < total; ++k) {
      const std::size_t first = next;
      next += counts[k];
      model::OutputFileInfo info;
      info.filename = part_file_stem(CombinedCategory::files, k + 1, total) + ".md";
      if (total > 1) {
        info.part_number = k + 1;
        info.total_parts = total;
      }
      if (total == old_.record.parts.size() && same_as_old_part(k, first, next)) {
        const auto stamp = parse_stamp(old_.record.parts[k].stamp);
        info.character_count = stamp ? stamp->size : 0;
        out.push_back(std::move(info));
        pending_.record.parts.push_back(old_.record.parts[k]);
        pending_.staged.push_back(false);
        continue;
      }
      const std::string& head = heads_.emplace_back(part_head(input_, CombinedCategory::files, k + 1, total));
      // Its size from the pieces' sizes: a kept piece under a new id is as long as under its old one.
      info.character_count = head.size() + separator.size() * (counts[k] - 1);
      for (std::size_t p = first; p < next; ++p) info.character_count += planned_.sizes[p];
      if (const std::string_view notice = part_notice(input_.consent); !notice.empty()) {
        info.character_count += separator.size() + notice.size();
      }
      out.push_back(std::move(info));
      pending_.record.parts.push_back({.filename = out.back().filename, .head = head.size(), .pieces = counts[k]});
      pending_.staged.push_back(true);
      rewritten_[k] = {&head, first, next};
    }
    return {};
  }

  // The navigation: each kept section's entry as the last file holds it (under its new id where it
  // moved), the new ones written; the file is written from the pieces, the kept entries never copied.
  Result<context_pack::NavigationPieces> navigation_pieces(const context_pack::ContextPackNavigationV1& navigation) {
    if (navigation.entries.size() != files_.texts.size()) return fail("the navigation does not hold the new sections");
    std::vector<context_pack::EntrySpan> fresh_spans;
    for (const context_pack::ContextPackNavEntryV1& e : navigation.entries) {
      const std::size_t at = fresh_entries_.size();
      context_pack::append_navigation_entry(fresh_entries_, e);
      fresh_spans.push_back({at, fresh_entries_.size() - at});
    }
    std::size_t entry = 0;
    bool as_recorded = true;
    context_pack::NavigationPieces text = context_pack::navigation_json_pieces(
        navigation.file_tree_markdown, files_.fresh.size(), [&](std::size_t i, std::vector<std::string_view>& out) {
          if (files_.fresh[i]) {
            const context_pack::EntrySpan span = fresh_spans[entry++];
            out.push_back(std::string_view(fresh_entries_).substr(span.at, span.size));
            return;
          }
          const std::size_t from = files_.from[i];
          const RecordedSection& s = old_.record.sections[from];
          const std::string_view old_entry = std::string_view(old_.navigation).substr(s.entry_at, s.entry_size);
          if (from == i) {
            out.push_back(old_entry);
            return;
          }
          // Under its new id: the old id's width is the new one's, so the rest stays as it is.
          const std::string old_id = context_pack::format_ctx_id(from + 1);
          if (!old_entry.starts_with(entry_opening) || old_entry.substr(entry_opening.size(), old_id.size()) != old_id) {
            as_recorded = false;
            return;
          }
          out.push_back(old_entry.substr(0, entry_opening.size()));
          out.push_back(storage_.emplace_back(context_pack::format_ctx_id(i + 1)));
          out.push_back(old_entry.substr(entry_opening.size() + old_id.size()));
        });
    if (!as_recorded) return not_as_recorded(run_, navigation_file);
    pending_.spans = text.spans;
    return text;
  }

  // The planned parts written, the kept ones' names added to `kept`. A rewritten part's kept
  // pieces are read from the old parts only now, into a few buffers used again and again: the old
  // parts of a pack are tens of megabytes, and fresh memory costs more to clear than to fill. The
  // parts to write go out a few runs at once, each run with buffers of its own; the first failure
  // in the parts' order is the one told.
  Result<void> write_parts(const std::vector<model::OutputFileInfo>& out, std::vector<std::string>& kept) {
    std::vector<std::size_t> staged;
    for (std::size_t k = 0; k < out.size(); ++k) {
      if (pending_.staged[k]) {
        staged.push_back(k);
      } else {
        kept.push_back(out[k].filename);
      }
    }
    const std::size_t lanes = std::min(staged.size(), parts_written_at_once);
    // Of each part that failed: the failure, or the write's own error text for a write that failed.
    std::vector<std::optional<Error>> failed(out.size());
    std::vector<std::optional<std::string>> write_failed(out.size());
    utils::parallel_for(lanes, lanes, [&](std::size_t lane) {
      Buffers buffers;
      std::vector<std::string_view> written;
      // Runs of neighbouring parts, whose pieces come from old parts of about the same place.
      for (std::size_t s = staged.size() * lane / lanes; s < staged.size() * (lane + 1) / lanes; ++s) {
        const std::size_t k = staged[s];
        const RewrittenPart& part = rewritten_[k];
        if (Result<void> planned = plan_part(written, *part.head, part.first, part.next, k + 1, buffers); !planned) {
          failed[k] = std::move(planned).error();
          return;
        }
        std::size_t size = 0;
        for (const std::string_view w : written) size += w.size();
        if (size != out[k].character_count) {
          failed[k] = fail("the planned part {} changed its size", out[k].filename);
          return;
        }
        if (auto done = write_pack_file_pieces(input_.combined / out[k].filename, written); !done) {
          write_failed[k] = std::move(done).error().text;
          return;
        }
      }
    }, 1);
    for (const std::size_t k : staged) {
      if (failed[k]) return std::move(*failed[k]);
      if (write_failed[k]) {
        return part_write_failure(CombinedCategory::files, input_.combined / out[k].filename, *write_failed[k]);
      }
    }
    return {};
  }

 private:
  // Kept: the same pieces as the old part of this number, every one recorded and under its old id.
  bool same_as_old_part(std::size_t k, std::size_t first, std::size_t next) const {
    if (next - first != old_.record.parts[k].pieces) return false;
    for (std::size_t p = first; p < next; ++p) {
      const PlannedPiece& piece = planned_.pieces[p];
      if (piece.kept == PlannedPiece::none || piece.moved != PlannedPiece::none ||
          piece.kept != old_.part_first[k] + (p - first)) {
        return false;
      }
    }
    return true;
  }

  // `writing` is the part's number (from 1).
  Result<void> plan_part(std::vector<std::string_view>& written, std::string_view head, std::size_t first,
                         std::size_t next, std::size_t writing, Buffers& buffers) const {
    written.assign(1, head);
    for (std::size_t p = first; p < next; ++p) {
      if (p > first) written.emplace_back(separator);
      const PlannedPiece& piece = planned_.pieces[p];
      if (piece.kept == PlannedPiece::none) {
        written.push_back(planned_.texts[piece.text]);
        continue;
      }
      const PiecePlace& place = old_.places[piece.kept];
      VL_TRY(const std::string_view bytes, old_piece(place, writing, buffers));
      if (piece.moved == PlannedPiece::none) {
        written.push_back(bytes);
        continue;
      }
      const MovedIdLines& id = planned_.moved[piece.moved];
      if (!bytes.starts_with(id.before)) return not_as_recorded(run_, old_.record.parts[place.part].filename);
      written.push_back(id.now);
      written.push_back(bytes.substr(id.before.size()));
    }
    if (const std::string_view notice = part_notice(input_.consent); !notice.empty()) {
      written.emplace_back(separator);
      written.push_back(notice);
    }
    return {};
  }

  // A recorded piece's bytes in its old part. The parts are written in order and take their pieces
  // from the old parts of about the same place, so a few buffers serve them all: one that the part
  // being planned (`writing`) uses is never read over.
  Result<std::string_view> old_piece(const PiecePlace& place, std::size_t writing, Buffers& buffers) const {
    const std::string& name = old_.record.parts[place.part].filename;
    OldPart* found = nullptr;
    for (const auto& b : buffers) {
      if (b->part == place.part) found = b.get();
    }
    if (!found) {
      for (const auto& b : buffers) {
        if (b->used_by != writing && (!found || b->used_by < found->used_by)) found = b.get();
      }
      if (!found) found = buffers.emplace_back(std::make_unique<OldPart>()).get();
      found->part = place.part;
      if (auto read = read_whole(run_.combined / name, *found, most_part_bytes()); !read) {
        found->part = no_part;
        return not_as_recorded(run_, name);
      }
    }
    found->used_by = writing;
    if (place.at > found->size || place.size > found->size - place.at) return not_as_recorded(run_, name);
    return std::string_view(found->bytes.get() + place.at, place.size);
  }

  // A part holds at most the hard limit's pieces, its opening blocks and the notice.
  std::size_t most_part_bytes() const {
    return pack_part_hard_limit_bytes + (1u << 20) + part_notice(input_.consent).size();
  }

  // The file's bytes into the part's buffer (made larger when needed, never cleared first).
  static Result<void> read_whole(const fs::path& path, OldPart& into, std::size_t most) {
    const utils::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return fail("{}", utils::os_error_text(errno));
    const auto length = static_cast<std::size_t>(st.st_size);
    if (!S_ISREG(st.st_mode) || length > most) return fail("not a part of this pack");
    if (length > into.capacity) {
      into.capacity = std::max(length, pack_part_hard_limit_bytes + 65536);
      into.bytes.reset(new char[into.capacity]);
    }
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd.get(), into.bytes.get() + done, length - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail("{}", n < 0 ? utils::os_error_text(errno) : std::string("it was cut short"));
      done += static_cast<std::size_t>(n);
    }
    into.size = length;
    return {};
  }

  const BuildRun& run_;
  const CombinedPartsInput& input_;
  const KeptFiles& files_;
  const KeptRecord& old_;
  PendingSectionRecord& pending_;
  PlannedPieces planned_;
  std::deque<std::string> storage_;
  static constexpr std::uint32_t no_part = ~std::uint32_t{0};
  struct OldPart {
    std::uint32_t part = no_part;
    std::size_t used_by = 0;  // the last part planned from it, plus one
    std::unique_ptr<char[]> bytes;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };
  std::deque<std::string> heads_;
  // A part to write: its opening blocks and its pieces [first, next).
  struct RewrittenPart {
    const std::string* head = nullptr;
    std::size_t first = 0;
    std::size_t next = 0;
  };
  std::vector<RewrittenPart> rewritten_;
  std::string fresh_entries_;
};

}  // namespace

Result<void> write_kept_files(const BuildRun& run, const CombinedPartsInput& input, const KeptFiles& files,
                              const context_pack::ContextPackNavigationV1& navigation,
                              const std::function<Result<void>(std::span<const std::string_view>)>& write_navigation,
                              std::vector<model::OutputFileInfo>& out, std::vector<std::string>& kept,
                              PendingSectionRecord& pending) {
  KeptFilesWriter writer(run, input, files, pending);
  VL_TRY_VOID(writer.collect_pieces());
  VL_TRY_VOID(writer.plan_parts(out));
  VL_TRY(const context_pack::NavigationPieces text, writer.navigation_pieces(navigation));
  VL_TRY_VOID(write_navigation(text.pieces));
  return writer.write_parts(out, kept);
}

std::optional<std::string> section_record_text(const BuildRun& run, PendingSectionRecord pending) {
  SectionRecord& r = pending.record;
  if (pending.from) {
    const std::vector<RecordedSection>& old = pending.from->record.sections;
    if (pending.spans.size() != pending.sources.size()) return std::nullopt;
    r.sections.reserve(pending.sources.size());
    std::size_t fresh = 0;
    for (std::size_t i = 0; i < pending.sources.size(); ++i) {
      if (fresh < pending.fresh.size() && pending.fresh[fresh].first == i) {
        r.sections.push_back(std::move(pending.fresh[fresh++].second));
      } else {
        r.sections.push_back(old[pending.sources[i]]);
      }
      r.sections.back().entry_at = pending.spans[i].at;
      r.sections.back().entry_size = pending.spans[i].size;
    }
  }
  for (std::size_t k = 0; k < r.parts.size(); ++k) {
    // A part kept by the last record keeps its stamp; one the last pack held as written is as it is there.
    if (!pending.staged[k] && !r.parts[k].stamp.empty()) continue;
    const fs::path folder = pending.staged[k] ? run.output_combined() : run.combined;
    const auto stamp = utils::read_file_stamp(utils::path_text(folder / r.parts[k].filename));
    if (!stamp) return std::nullopt;
    r.parts[k].stamp = stamp_text(*stamp);
  }
  // The navigation is staged anew by every build that writes parts, or kept as the pack holds it.
  auto navigation = utils::read_file_stamp(utils::path_text(run.output_combined() / navigation_file));
  if (!navigation) navigation = utils::read_file_stamp(utils::path_text(run.combined / navigation_file));
  if (!navigation) return std::nullopt;
  r.navigation = stamp_text(*navigation);
  // The documents' stamps are those from before their texts were read (a kept section's, the one
  // it was found with): a document written over since is not taken for the text this build wrote.
  r.digest = record_digest(r);
  return json::to_compact(r);
}

}  // namespace vl::commands::build
