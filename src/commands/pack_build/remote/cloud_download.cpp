// Metadata and content requests of cloud items: Google Drive v3 and Microsoft Graph v1.0.
#include "commands/pack_build/remote/cloud_download.hpp"

#include <fmt/format.h>

#include "commands/accounts/account_refresh.hpp"
#include "commands/google/google_request.hpp"
#include "commands/microsoft/graph_request.hpp"
#include "commands/pack_build/combining/naming.hpp"
#include "json/record.hpp"
#include "json/unicode.hpp"
#include "model/drive_api.hpp"
#include "model/graph_api.hpp"
#include "utils/log.hpp"
#include "utils/url.hpp"
#include "varnelith_core/email/mail_helpers.hpp"
#include "varnelith_core/html/html.hpp"

namespace vl::commands::build {
namespace {

namespace http = utils::http;
using utils::percent_encode;

constexpr std::string_view workspace_prefix = "application/vnd.google-apps.";

// The parse text also opens the shortcut errors of drive_metadata, although those arise from a
// reply that could be read.
constexpr GoogleCallTexts metadata_texts{
    "Failed to get Drive file: ", "Get Drive file failed: ", "Failed to parse Drive file: ", false};
constexpr GoogleCallTexts export_texts{
    "Failed to export Drive file: ", "Export Drive file failed: ", "Failed to read Drive export body: ", false};
constexpr GoogleCallTexts download_texts{
    "Failed to download Drive file: ", "Download Drive file failed: ", "Failed to read Drive download body: ", false};

// Only the connect timeout and the stall guard of the usual bounds, plus the item's own.
http::Limits limits_of(const CloudRequestBounds& bounds, std::uint64_t max_body, long redirects = 0) {
  http::Limits limits;
  // Set anew for each request: a Drive shortcut takes two metadata requests and one content
  // request, and each gets the full deadline.
  limits.total_timeout = bounds.deadline;
  limits.max_body_bytes = max_body;
  // Stays 0 for metadata and for OneNote pages; only drive_content and onedrive_content pass
  // content_redirects.
  limits.max_redirects = redirects;
  limits.interrupted = bounds.interrupted;
  return limits;
}

// The content services may answer with a redirect to the bytes; the bearer header is never sent
// to another host (the HTTP client drops it).
constexpr long content_redirects = 10;

std::string drive_files(const utils::RemoteEndpoints& endpoints) { return endpoints.drive + "/drive/v3/files"; }
std::string graph_me(const utils::RemoteEndpoints& endpoints) { return endpoints.graph + "/v1.0/me"; }

// An answer of any kind but a body becomes an error worded from the given texts. Metadata, export
// and download share this path and differ only in address, texts and limits.
Result<std::string> drive_body(std::string_view token, const std::string& url, const GoogleCallTexts& texts,
                               const http::Limits& limits) {
  GoogleAnswer answer = google_get(token, url, limits);
  if (answer.kind != GoogleAnswer::Kind::body) return google_call_failure(answer, texts);
  return std::move(answer.text);
}

// The id is a parameter of its own, apart from the reference's item id, so that drive_metadata can
// ask for a shortcut's target with the same account.
Result<model::DriveApiFile> drive_file(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                       std::string_view file_id, const CloudRequestBounds& bounds) {
  VL_TRY(const std::string token, get_fresh_drive_access_token(endpoints, ref.account_id));
  // The id is percent-encoded: it comes from the selection and must stay one path segment.
  const std::string url = fmt::format(
      "{}/{}?fields=id,name,mimeType,size,modifiedTime,parents,webViewLink,iconLink,"
      "thumbnailLink,shortcutDetails",
      drive_files(endpoints), percent_encode(file_id));
  VL_TRY(const std::string body,
         drive_body(token, url, metadata_texts,
                    with_account_renewal(limits_of(bounds, http::json_reply_max_bytes), endpoints,
                                         utils::AccountKind::google, ref.account_id, token)));
  auto file = model::parse_drive_file(body);
  // The parser's own detail is dropped here; the message ends in the fixed decode_failure_text.
  if (!file) return fail("{}{}", metadata_texts.parse, decode_failure_text);
  return std::move(*file);
}

// A shortcut stands for its target: the target's own record is read (its own permissions apply)
// and its content fetched, under the target's name.
Result<CloudItemRecord> drive_metadata(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                       const CloudRequestBounds& bounds) {
  // For a shortcut S to a file T, the first read gives S and its target id, and the second
  // replaces the record with T's. The result then holds T's name, size and type with drive_target
  // set to T, while the reference still names S.
  VL_TRY(model::DriveApiFile file, drive_file(endpoints, ref, ref.item_id, bounds));
  std::optional<std::string> target;
  if (file.mime_type == model::drive_shortcut_mime) {
    // Without details there is no id to go on with, so the item fails here instead of being
    // fetched as a shortcut.
    if (!file.shortcut_details) return fail("{}the shortcut {} names no target", metadata_texts.parse, file.name);
    target = file.shortcut_details->target_id;
    VL_TRY(file, drive_file(endpoints, ref, *target, bounds));
    // One hop is followed and no more, so a chain or a loop of shortcuts ends after two requests.
    if (file.mime_type == model::drive_shortcut_mime) {
      return fail("{}the shortcut {} points to another shortcut", metadata_texts.parse, file.name);
    }
  }
  return CloudItemRecord{model::drive_file_info_from_api(std::move(file)), false, std::nullopt, std::move(target)};
}

// The wrapped text keeps the inner failure's kind (an item removed at the source).
Error keep_kind(Error outer, const Error& inner) {
  // The wrapping lambdas take only the inner text, so the kind would be lost without this. Only
  // "gone" is carried over; for other failures the outer error keeps its own kind.
  if (inner.gone()) outer.kind = ErrorKind::gone;
  return outer;
}

// The extension of the item's name, else the one its MIME type stands for; empty when neither
// gives one.
std::string extension_of_item(const model::DriveFileInfo& info, model::DriveItemConversionKind kind) {
  // The name wins over the MIME type: an item named "report.docx" is taken as docx whatever type
  // the provider reports.
  std::string extension = file_name_extension(info.name);
  if (!extension.empty()) return extension;
  const auto from_mime = model::extension_for_cloud_mime(kind, info.mime_type);
  return from_mime ? std::string(*from_mime) : std::string();
}

Result<CloudContent> drive_content(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                   const CloudItemRecord& record, const CloudRequestBounds& bounds) {
  const model::DriveFileInfo& info = record.info;
  // For a shortcut the bytes must come from the target, whose record is the one in info; the
  // reference's id would address the shortcut itself.
  const std::string& content_id = record.drive_target ? *record.drive_target : ref.item_id;
  const http::Limits limits = limits_of(bounds, bounds.max_content_bytes, content_redirects);
  // Workspace types are settled before the size check and the name's extension are looked at. An
  // export is bounded only by the body cap in the limits.
  if (const auto exported = drive_export_for(info.mime_type)) {
    auto export_failed = [&](std::string_view e) {
      return fail("[varnelith] Failed to export Google Workspace file {}: {}", info.name, e);
    };
    auto token = get_fresh_drive_access_token(endpoints, ref.account_id);
    if (!token) return export_failed(token.error().text);
    const std::string url = fmt::format("{}/{}/export?mimeType={}", drive_files(endpoints), percent_encode(content_id),
                                        percent_encode(exported->mime_type));
    auto body = drive_body(*token, url, export_texts,
                           with_account_renewal(limits, endpoints, utils::AccountKind::google, ref.account_id, *token));
    // The token failure above needs no such step, because the kind matters only for the answer
    // about the item itself.
    if (!body) return keep_kind(export_failed(body.error().text), body.error());
    // The extension is that of the export format, not of the name: a document called "Plan v1.2"
    // comes back as docx, not as "2".
    return CloudContent{std::move(*body), std::string(exported->extension)};
  }
  auto download_failed = [&](std::string_view e) {
    return fail("[varnelith] Failed to download Google Drive file {}: {}", info.name, e);
  };
  // The size the file's own record gives is refused before a byte is downloaded.
  if (info.size && *info.size > 0 && static_cast<std::uint64_t>(*info.size) > bounds.max_content_bytes) {
    return download_failed(fmt::format("the file is {} bytes, larger than the download limit of {} bytes", *info.size,
                                       bounds.max_content_bytes));
  }
  // A name without an extension takes its type from the MIME type, as a OneDrive item's does.
  const std::string extension =
      extension_of_item(info, model::document_kind_for_mime(info.name, info.mime_type, record.is_onenote_package));
  auto token = get_fresh_drive_access_token(endpoints, ref.account_id);
  if (!token) return download_failed(token.error().text);
  // With alt=media the address answers with the file's bytes; without it, the same address gives
  // the metadata record.
  const std::string url = fmt::format("{}/{}?alt=media", drive_files(endpoints), percent_encode(content_id));
  auto body = drive_body(*token, url, download_texts,
                         with_account_renewal(limits, endpoints, utils::AccountKind::google, ref.account_id, *token));
  if (!body) return keep_kind(download_failed(body.error().text), body.error());
  return CloudContent{std::move(*body), extension};
}

// Works on the error's text and serves both OneNote calls, which use it to choose the "forbidden"
// wording.
bool contains_403(std::string_view text) { return text.find("403") != std::string_view::npos; }

Result<CloudItemRecord> onenote_metadata(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                         const std::string& page_id, const CloudRequestBounds& bounds) {
  VL_TRY(const std::string token, get_fresh_microsoft_access_token(endpoints, ref.account_id));
  const std::string url = fmt::format("{}/onenote/pages/{}?$select=id,title,lastModifiedDateTime", graph_me(endpoints),
                                      percent_encode(page_id));
  auto body = graph_get(token, url,
                        with_account_renewal(limits_of(bounds, http::json_reply_max_bytes), endpoints,
                                             utils::AccountKind::microsoft, ref.account_id, token));
  if (!body) {
    if (contains_403(body.error().text)) return fail("OneNote page metadata forbidden (403). {}", body.error().text);
    // Passed on unwrapped, so its kind reaches the caller without keep_kind.
    return std::move(body).error();
  }
  auto detail = json::read_text<model::GraphOnenotePageDetail>(*body);
  if (!detail) return fail("Parse OneNote page detail: {}", detail.error().text);
  CloudItemRecord record;
  // The record keeps the id of the reference; the page id goes into onenote_page, and its presence
  // is what later sends fetch_cloud_content to onenote_content.
  record.info.id = ref.item_id;
  // A page has no file name, so one is made from its title and ".html", in step with the "html"
  // extension onenote_content returns. Only an absent title is replaced by "OneNote page". The
  // view taken of the title points into detail, which outlives the call.
  record.info.name = slugify_segment(detail->title ? *detail->title : std::string_view("OneNote page")) + ".html";
  record.info.mime_type = "text/html";
  // Compared with the time stored by an earlier build to decide whether the item's document can be
  // reused; a page without it is fetched each time.
  record.info.modified_time = detail->last_modified_date_time;
  record.onenote_page = page_id;
  return record;
}

Result<CloudItemRecord> onedrive_metadata(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                          const CloudRequestBounds& bounds) {
  VL_TRY(const std::string token, get_fresh_microsoft_access_token(endpoints, ref.account_id));
  // The select list names the fields the reply is to carry, so a field newly read from the item
  // has to be added here as well.
  const std::string url =
      fmt::format("{}/drive/items/{}?$select=id,name,size,lastModifiedDateTime,file,folder,package,parentReference",
                  graph_me(endpoints), percent_encode(ref.item_id));
  VL_TRY(const std::string body,
         graph_get(token, url,
                   with_account_renewal(limits_of(bounds, http::json_reply_max_bytes), endpoints,
                                        utils::AccountKind::microsoft, ref.account_id, token)));
  auto item = json::read_text<model::GraphDriveItemSingle>(body);
  if (!item) return fail("Parse OneDrive item: {}", item.error().text);
  CloudItemRecord record;
  record.info = core::graph_item_to_drive_file(*item, "root");
  // Found while the whole Graph item is at hand. The flag is passed to document_kind_for_mime
  // later, when only the record is left.
  record.is_onenote_package = core::is_onenote_file_name(*item);
  return record;
}

Result<CloudContent> onenote_content(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                     std::string_view uri, const CloudItemRecord& record,
                                     const CloudRequestBounds& bounds) {
  auto failed = [&](std::string_view e) {
    return fail("[varnelith] Failed to fetch OneNote page HTML for {}: {}", uri, e);
  };
  auto token = get_fresh_microsoft_access_token(endpoints, ref.account_id);
  if (!token) return failed(token.error().text);
  // The page id is dereferenced without a test: fetch_cloud_content calls this function only when
  // the record has one.
  const std::string url =
      fmt::format("{}/onenote/pages/{}/content", graph_me(endpoints), percent_encode(*record.onenote_page));
  auto body = graph_get(*token, url,
                        with_account_renewal(limits_of(bounds, bounds.max_content_bytes), endpoints,
                                             utils::AccountKind::microsoft, ref.account_id, *token));
  if (!body) {
    // A refusal is not a removal, so this branch returns without keep_kind; the other failures go
    // through it.
    if (contains_403(body.error().text)) {
      return failed(fmt::format("OneNote page content forbidden (403). {}", body.error().text));
    }
    return keep_kind(failed(body.error().text), body.error());
  }
  return CloudContent{core::onenote_page_with_media_text(*body), "html"};
}

// The stored bytes of a OneDrive file; its own texts, which the caller wraps.
Result<std::string> onedrive_download(std::string_view token, const std::string& url, const http::Limits& limits) {
  // This function calls the HTTP client directly, so the address is checked here, and before the
  // request, because the request carries the bearer token.
  if (auto allowed = utils::check_remote_address(url); !allowed) {
    return fail("OneDrive download request failed: {}", allowed.error().text);
  }
  http::Outcome outcome =
      http::perform({http::Method::get, url, {{"Authorization", "Bearer " + std::string(token)}}, {}}, limits);
  if (auto* failure = std::get_if<http::Failure>(&outcome)) {
    // Three cases are told apart: no status means that no answer came, a success status means that
    // the body broke off, and an error status falls through to be reported by that status.
    if (!failure->head_status) return fail("OneDrive download request failed: {}", failure->message);
    if (http::is_success(*failure->head_status)) return fail("OneDrive download read body: {}", failure->message);
    // The new response is built before the assignment destroys the failure that the pointer refers
    // to, so the pointer must not be used after this line. The empty body costs only detail: the
    // status still selects the message and the kind below.
    outcome = http::Response{*failure->head_status, {}, {}};  // an error answer whose body was lost
  }
  http::Response& answer = std::get<http::Response>(outcome);
  if (!http::is_success(answer.status)) {
    // The log gets this text in full, while the returned errors carry a truncated one.
    const std::string body = http::body_text(answer);
    utils::log_error(fmt::format("Microsoft Graph HTTP {} OneDrive content URL={} body={}",
                                 http::status_text(answer.status), url, body));
    if (answer.status == 403)
      return fail("Permission denied (403) for this OneDrive file. {}", truncate_graph_error_body(body));
    Error error =
        fail("OneDrive download HTTP {}: {}", http::status_text(answer.status), truncate_graph_error_body(body));
    // Set by hand, since the status is known only here; onedrive_content then carries it outward
    // with keep_kind.
    if (http::is_gone(answer.status)) error.kind = ErrorKind::gone;
    return error;
  }
  // Moved, because the body can be as large as the content limit.
  return std::move(answer.body);
}

Result<CloudContent> onedrive_content(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                      std::string_view uri, const CloudItemRecord& record,
                                      const CloudRequestBounds& bounds) {
  const model::DriveFileInfo& info = record.info;
  auto failed = [&](std::string_view e) {
    return fail("[varnelith] Failed to fetch Microsoft drive content for {}: {}", uri, e);
  };
  // The kind is decided from the record alone, so the two kinds refused below return before a
  // token is asked for or a request sent.
  const model::DriveItemConversionKind kind =
      model::document_kind_for_mime(info.name, info.mime_type, record.is_onenote_package);
  // Kept without a query, because the presentation case appends its own and the plain download
  // uses it as it is.
  const std::string items = fmt::format("{}/drive/items/{}/content", graph_me(endpoints), percent_encode(ref.item_id));
  const http::Limits limits = limits_of(bounds, bounds.max_content_bytes, content_redirects);
  switch (kind) {
    case model::DriveItemConversionKind::onenote_package:
      return failed(
          "This item is a OneNote package (.one). It is not supported as a drive file \u2014 pick pages from the "
          "OneNote list.");
    case model::DriveItemConversionKind::unknown_type:
      return failed(
          fmt::format("Unsupported OneDrive item for conversion (mime={}, name={}).", info.mime_type, info.name));
    // Graph converts the file itself when asked with format=pdf, so "deck.pptx" arrives as PDF
    // bytes. The extension must therefore be "pdf" and not the one in the name.
    case model::DriveItemConversionKind::presentation: {
      auto pdf_failed = [&](std::string_view inner) {
        return failed(
            fmt::format("Microsoft Graph export to PDF failed for this presentation ({}). No partial PPTX "
                        "support in V1. Future: native PPTX parsing for better structure.",
                        inner));
      };
      auto token = get_fresh_microsoft_access_token(endpoints, ref.account_id);
      if (!token) return pdf_failed(token.error().text);
      auto body = graph_get_bytes(
          *token, items + "?format=pdf",
          with_account_renewal(limits, endpoints, utils::AccountKind::microsoft, ref.account_id, *token));
      // The kind is taken from the innermost error, past both layers of wording.
      if (!body) return keep_kind(pdf_failed(body.error().text), body.error());
      return CloudContent{std::move(*body), "pdf"};
    }
    // These kinds are downloaded as stored; the kind matters from here on only as the fallback for
    // a name without an extension.
    case model::DriveItemConversionKind::word_document:
    case model::DriveItemConversionKind::spreadsheet:
    case model::DriveItemConversionKind::by_extension: {
      auto token = get_fresh_microsoft_access_token(endpoints, ref.account_id);
      if (!token) return failed(fmt::format("OneDrive download failed: {}", token.error().text));
      auto body = onedrive_download(
          *token, items, with_account_renewal(limits, endpoints, utils::AccountKind::microsoft, ref.account_id, *token));
      if (!body) return keep_kind(failed(fmt::format("OneDrive download failed: {}", body.error().text)), body.error());
      std::string extension = unicode::ascii_lower(extension_of_item(info, kind));
      // Neither the name nor the MIME type gave an extension, so nothing says how to convert the
      // bytes; they are dropped and the item fails.
      if (extension.empty()) {
        return failed(
            fmt::format("Could not determine a file extension for '{}' (mime={}).", info.name, info.mime_type));
      }
      return CloudContent{std::move(*body), std::move(extension)};
    }
  }
  // Every case above returns, so this is reached only by a value outside the listed ones; it also
  // gives the function a result on every path.
  return failed(fmt::format("Unsupported OneDrive item for conversion (mime={}, name={}).", info.mime_type, info.name));
}

}  // namespace

std::optional<DriveExport> drive_export_for(std::string_view mime_type) {
  // The prefix is 28 characters long, so the length test and the prefix test agree. A type such as
  // "application/pdf" gets no export and is downloaded as it is.
  if (mime_type.size() < 28 || !mime_type.starts_with(workspace_prefix)) return std::nullopt;
  if (mime_type == "application/vnd.google-apps.spreadsheet") {
    return DriveExport{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"};
  }
  if (mime_type == "application/vnd.google-apps.document") {
    return DriveExport{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"};
  }
  // Every other type under the prefix becomes a PDF, presentations for example. The folder type
  // would as well, so a caller has to sort folders out beforehand. The views in the result refer
  // to literals and stay valid.
  return DriveExport{"application/pdf", "pdf"};
}

// An empty string stands for "no extension", so "notes" and ".env" look the same to a caller,
// while "a.tar.gz" gives "gz".
std::string file_name_extension(std::string_view name) {
  return std::string(model::name_extension(name).value_or(std::string_view()));
}

Result<CloudItemRecord> fetch_cloud_metadata(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                             const CloudRequestBounds& bounds) {
  // Any provider other than Google is handled as Microsoft. A OneNote page shares that provider
  // with OneDrive files, so the page id has to be tried before the item is taken for a file.
  if (ref.provider == utils::provider_google) return drive_metadata(endpoints, ref, bounds);
  if (auto page = utils::onenote_page_id(ref)) return onenote_metadata(endpoints, ref, *page, bounds);
  return onedrive_metadata(endpoints, ref, bounds);
}

Result<CloudContent> fetch_cloud_content(const utils::RemoteEndpoints& endpoints, const utils::CloudFileRef& ref,
                                         std::string_view uri, const CloudItemRecord& record,
                                         const CloudRequestBounds& bounds) {
  // The record must be the one fetch_cloud_metadata gave for this same reference: its
  // drive_target, onenote_page and package flag decide which address is asked and what is refused.
  // Here the route follows the record's page id and does not parse the reference again.
  if (ref.provider == utils::provider_google) return drive_content(endpoints, ref, record, bounds);
  if (record.onenote_page) return onenote_content(endpoints, ref, uri, record, bounds);
  return onedrive_content(endpoints, ref, uri, record, bounds);
}

}  // namespace vl::commands::build
