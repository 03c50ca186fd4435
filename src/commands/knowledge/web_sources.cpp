// Web sources and their Open Graph refresh. The refresh holds no database connection while the
// page loads; a page whose body cannot be read is recorded as failed and keeps its stored values.
#include "commands/knowledge/web_sources.hpp"

#include "context_pack/text.hpp"
#include "store/metadata_db.hpp"
#include "utils/database.hpp"
#include "utils/http.hpp"
#include "utils/text.hpp"
#include "utils/time.hpp"
#include "utils/url.hpp"
#include "utils/uuid.hpp"
#include "varnelith_core/fetch/web_page.hpp"

#ifndef VARNELITH_WEBSITE_URL
#define VARNELITH_WEBSITE_URL "https://varnelith.app"
#endif

namespace vl::commands::knowledge {
namespace {

// Keeps a project's web sources in the table online_sources and fills their Open Graph columns
// from the page. A source is added by its normalised address, so adding it again updates the
// existing row. A refresh reads the address, closes the database, fetches the page, then opens the
// database again to store either the values found or the reason for the failure. Each query is
// bound to the project id as well as to the source, so an id from another project matches nothing.
constexpr std::string_view source_columns =
    "id, url, normalized_url, created_at, updated_at, og_title, og_author, og_description, og_image_url, "
    "paywall_status, last_fetch_status, last_error";

// The column numbers follow the order of source_columns, so a column added or moved there must be
// added or moved here too. The columns read with optional_text may be NULL.
Result<model::OnlineSource> read_source(const db::Statement& row) {
  model::OnlineSource s;
  VL_TRY(s.id, row.text(0));
  VL_TRY(s.url, row.text(1));
  VL_TRY(s.normalized_url, row.text(2));
  VL_TRY(s.created_at, row.text(3));
  VL_TRY(s.updated_at, row.text(4));
  VL_TRY(s.og_title, row.optional_text(5));
  VL_TRY(s.og_author, row.optional_text(6));
  VL_TRY(s.og_description, row.optional_text(7));
  VL_TRY(s.og_image_url, row.optional_text(8));
  VL_TRY(s.paywall_status, row.text(9));
  VL_TRY(s.last_fetch_status, row.text(10));
  VL_TRY(s.last_error, row.optional_text(11));
  return s;
}

// A field left empty is written as NULL by a successful refresh, which clears the value stored
// before.
struct PageMetadata {
  std::optional<std::string> title, author, description, image;
};

PageMetadata page_metadata(std::string_view page, std::string_view normalized_url) {
  PageMetadata m;
  // A title is one line, whatever breaks the page put in it.
  if (auto title = parse_open_graph_meta(page, "og:title")) m.title = context_pack::collapse_white_space(*title);
  // The first key with a non-empty value wins, so a plain "author" tag counts when neither of the
  // two more specific keys gives anything.
  for (std::string_view key : {"article:author", "og:author", "author"}) {
    m.author = parse_open_graph_meta(page, key);
    if (m.author) break;
  }
  m.description = parse_open_graph_meta(page, "og:description");
  if (auto image = parse_open_graph_meta(page, "og:image")) m.image = resolve_og_image_url(normalized_url, *image);
  return m;
}

// Success means that the failure was recorded, so the refresh as a whole then reports success. The
// Open Graph columns are left out of the update and keep their values.
Result<void> record_failure(std::string_view project_id, std::string_view source_id, std::string_view reason) {
  const std::string now = utils::rfc3339_utc_now();
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  auto written = c.execute(
      "UPDATE online_sources SET updated_at = ?, last_fetch_status = 'failed', last_error = ? "
      "WHERE project_id = ? AND id = ?",
      {now, reason, project_id, source_id});
  if (!written) return fail("Failed to update fetch status: {}", written.error().text);
  return {};
}

}  // namespace

Result<std::string> normalize_source_url(std::string_view url) {
  auto parsed = utils::parse_url(url);
  if (!parsed) return fail("Invalid URL: {}", parsed.error().text);
  // Addresses that differ only after "#" lead to the same page: /a#one and /a#two both become /a
  // and so share one row.
  parsed->fragment.reset();
  return parsed->serialize();
}

Result<std::vector<model::OnlineSource>> list_online_sources_body(std::string_view project_id) {
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  std::vector<model::OnlineSource> sources;
  VL_TRY_VOID(db::for_each_row(
      c, fmt::format("SELECT {} FROM online_sources WHERE project_id = ? ORDER BY updated_at DESC", source_columns),
      {project_id},
      {"Failed to prepare list_online_sources query", "Failed to query online_sources",
       "Failed to read online_sources row"},
      [&](const db::Statement& row) -> Result<void> {
        VL_TRY(auto source, read_source(row));
        sources.push_back(std::move(source));
        return {};
      }));
  return sources;
}

Result<model::OnlineSource> upsert_online_source_body(std::string_view project_id, std::string_view url) {
  VL_TRY(std::string normalized, normalize_source_url(url));
  const std::string now = utils::rfc3339_utc_now();
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  // The lookup uses the normalised form, while the url column keeps the address as it was given,
  // fragment included.
  auto existing = db::query_single_row(
      c, fmt::format("SELECT {} FROM online_sources WHERE project_id = ? AND normalized_url = ?", source_columns),
      {project_id, normalized}, read_source);
  if (existing) {
    if (auto updated = c.execute("UPDATE online_sources SET url = ?, updated_at = ? WHERE project_id = ? AND id = ?",
                                 {url, now, project_id, existing->id});
        !updated) {
      return fail("Failed to update online source: {}", updated.error().text);
    }
    // The record was read before the update, so the two changed columns are set by hand instead of
    // reading the row again.
    existing->url = std::string(url);
    existing->updated_at = now;
    return std::move(existing).value();
  }
  // A missing row arrives as an error with this fixed text. Any other error must stop here, since
  // going on to the insert could add a second row for an address that is already stored.
  if (existing.error().text != db::no_rows_text) {
    return fail("Failed to query existing online source: {}", existing.error().text);
  }
  auto id = utils::uuid_v4_text();
  if (!id) return fail("Failed to insert online source: no randomness for a new id");
  model::OnlineSource source;
  source.id = *id;
  source.url = std::string(url);
  source.normalized_url = std::move(normalized);
  source.created_at = now;
  source.updated_at = now;
  // The two statuses are literals here and are not set on the returned record, which shows the
  // model's initial values for them; a change to one needs a look at the other.
  if (auto inserted = c.execute(
          "INSERT INTO online_sources (id, project_id, url, normalized_url, created_at, updated_at, og_title, "
          "og_author, og_description, og_image_url, paywall_status, last_fetch_status, last_error) "
          "VALUES (?, ?, ?, ?, ?, ?, NULL, NULL, NULL, NULL, 'unknown', 'never', NULL)",
          {source.id, project_id, source.url, source.normalized_url, now, now});
      !inserted) {
    return fail("Failed to insert online source: {}", inserted.error().text);
  }
  return source;
}

Result<bool> delete_online_source_body(std::string_view project_id, std::string_view source_id) {
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  if (auto deleted = c.execute("DELETE FROM online_sources WHERE project_id = ? AND id = ?", {project_id, source_id});
      !deleted) {
    return fail("Failed to delete online source: {}", deleted.error().text);
  }
  // An unknown id is no error: no row changes and the answer is false.
  return c.changes() > 0;
}

std::string refresh_user_agent() { return fmt::format("Varnelith/1.0 (+{})", VARNELITH_WEBSITE_URL); }

Result<void> refresh_online_source_metadata_body(std::string_view project_id, std::string_view source_id,
                                                 const RefreshLimits& limits) {
  // Declared outside the block so that they outlive the connection, which is closed at the block's
  // end, before the fetch starts.
  std::string url, normalized_url;
  {
    VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
    auto read = db::query_single_row(c, "SELECT url, normalized_url FROM online_sources WHERE project_id = ? AND id = ?",
                                     {project_id, source_id}, [&](const db::Statement& s) -> Result<void> {
                                       VL_TRY(url, s.text(0));
                                       VL_TRY(normalized_url, s.text(1));
                                       return {};
                                     });
    // A source that does not exist ends here too, because a query without a row is an error.
    if (!read) return fail("Failed to read online source: {}", read.error().text);
  }

  // The build's fetcher, with the refresh's own deadline: the same checks on every hop, the same
  // size cap and the same charset rules.
  core::WebPageLimits bounds;
  bounds.total_timeout = limits.total;
  bounds.max_body_bytes = limits.max_body_bytes;
  bounds.max_redirects = limits.max_redirects;
  bounds.address_table = limits.address_table;
  bounds.user_agent = refresh_user_agent();
  const core::PageOutcome outcome = core::fetch_page(url, bounds);
  switch (outcome.kind) {
    // Without any answer the command itself fails and the row stays as it was, last_fetch_status
    // included; the cases below write the failure to the row instead.
    case core::PageOutcome::Kind::no_answer: return fail("Failed to fetch URL: {}", outcome.text);
    case core::PageOutcome::Kind::status:
      return record_failure(project_id, source_id, fmt::format("HTTP {}", utils::http::status_text(outcome.status)));
    // A failed body is a failed fetch with its reason, and the stored Open Graph values stay.
    case core::PageOutcome::Kind::unread_body:
    case core::PageOutcome::Kind::too_large:
      return record_failure(project_id, source_id, fmt::format("Failed to read response body: {}", outcome.text));
    case core::PageOutcome::Kind::page: break;
  }

  // Only a page carries meta tags; a PDF or a book is not searched for them.
  const PageMetadata m =
      outcome.content == core::WebContentKind::html ? page_metadata(outcome.text, normalized_url) : PageMetadata{};
  const std::string now = utils::rfc3339_utc_now();
  VL_TRY(db::Connection c, store::open_existing_metadata_db(project_id));
  // Content other than HTML is still a successful fetch and sets the four Open Graph columns to
  // NULL. If the source was deleted while the page loaded, the update matches no row and the
  // refresh still succeeds.
  auto written = c.execute(
      "UPDATE online_sources SET updated_at = ?, og_title = ?, og_author = ?, og_description = ?, og_image_url = ?, "
      "last_fetch_status = 'ok', last_error = NULL WHERE project_id = ? AND id = ?",
      {now, m.title, m.author, m.description, m.image, project_id, source_id});
  if (!written) return fail("Failed to update OG metadata: {}", written.error().text);
  return {};
}

std::optional<std::string> parse_open_graph_meta(std::string_view page, std::string_view key) {
  const struct {
    std::string_view attribute;
    // The order is a preference: a tag naming the key by property is tried before one naming it by
    // name, wherever the two stand in the page.
    char quote;
  } needles[] = {{"property", '"'}, {"property", '\''}, {"name", '"'}, {"name", '\''}};
  for (const auto& n : needles) {
    const std::string needle = fmt::format("{}={}{}{}", n.attribute, n.quote, key, n.quote);
    const std::size_t at = page.find(needle);
    if (at == std::string_view::npos) continue;
    // The key may stand before or after the content attribute, so the search goes back to the
    // nearest "<meta" and takes the text up to the next ">". Without a "<meta" before the key, the
    // text is taken from the start of the page.
    const std::size_t meta = page.rfind("<meta", at);
    const std::size_t tag_start = meta == std::string_view::npos ? 0 : meta;
    const std::size_t gt = page.find('>', tag_start);
    const std::string_view tag = page.substr(tag_start, gt == std::string_view::npos ? std::string_view::npos
                                                                                     : gt - tag_start);
    for (const char quote : {'"', '\''}) {
      const std::string start = fmt::format("content={}", quote);
      const std::size_t content = tag.find(start);
      if (content == std::string_view::npos) continue;
      // In <meta property="og:title" content="Hi"> the key is found at 6 and the tag starts at 0.
      // The text content=" starts at 26 and is 9 long, so the value runs from 35 to the quote at
      // 37: "Hi".
      const std::size_t from = content + start.size();
      const std::size_t end = tag.find(quote, from);
      const std::string_view value =
          text::trim(tag.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
      // A blank value counts as missing, so the search goes on with the other quote and then with
      // the next way of writing the key.
      if (!value.empty()) return std::string(value);
    }
  }
  return std::nullopt;
}

std::string resolve_og_image_url(std::string_view page, std::string_view image) {
  // An absolute address is returned exactly as the page wrote it, without being parsed or
  // normalised. Anything else is resolved against the page: for a page at /news/1, the image a.png
  // becomes /news/a.png on the same host.
  if (image.starts_with("http://") || image.starts_with("https://")) return std::string(image);
  auto base = utils::parse_url(page);
  if (!base) return std::string(image);
  auto resolved = utils::parse_url(image, *base);
  if (!resolved) return std::string(image);
  return resolved->serialize();
}

}  // namespace vl::commands::knowledge
