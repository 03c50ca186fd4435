// Remote and library items of the pack build in process, against a fake peer for Google Drive,
// Microsoft Graph and web pages: the failure texts of each provider, the reuse of unchanged cloud
// items, the order of events while downloads overlap, web and book failures, and the bounds of a
// stalled download (its deadline, the cancel).
#include "commands/pack_build/processing/book_items.hpp"
#include "commands/pack_build/remote/cloud_items.hpp"
#include "commands/pack_build/remote/web_items.hpp"

#include "commands/pack_build/remote/cloud_download.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/pack_build_commands.hpp"
#include "commands/project_fixture.hpp"
#include "fakes/fake_http_server.hpp"
#include "json/writer.hpp"
#include "model/project.hpp"
#include "store/metadata.hpp"
#include "store/metadata_db.hpp"
#include "store/project_changes.hpp"
#include "support/address_cases.hpp"
#include "support/epub_builder.hpp"
#include "support/event_sinks.hpp"
#include "support/hanging_worker.hpp"
#include "support/pdf_builder.hpp"
#include "support/scoped_env.hpp"
#include "support/zip_fixture.hpp"
#include "utils/app_dirs.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/secure_storage.hpp"
#include "utils/test_env.hpp"
#include "utils/time.hpp"
#include "varnelith_core/worker/conversion_pool.hpp"

namespace vl::commands::build {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using test::pack_folder;
using test::RecordingSink;

// Runs whole builds in process, with one fake server standing in for both Drive and Graph. A test
// registers the answers, selects sources with project_with, calls build, and then looks at the
// recorded events, the captured stderr and the files of the pack folder.
class RemoteItems : public test::AppDataTest {
 protected:
  void SetUp() override {
    test::AppDataTest::SetUp();
    ASSERT_TRUE(utils::init_account_tables().ok());
    // The tokens stay valid for an hour, longer than a test runs. The account ids g1 and m1 are
    // the ones the cloud addresses in the tests name, so changing them here means changing those
    // addresses too.
    const auto expiry = utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(1));
    ASSERT_TRUE(utils::store_google_tokens("g1", "a@example.com", "ga", "gr", expiry, {"openid"}).ok());
    ASSERT_TRUE(utils::store_microsoft_tokens("m1", "a@example.com", "ma", "mr", expiry, {"Files.Read"}).ok());
    // The cancel flag outlives a single build, and the cancel test leaves it set. Without this
    // line that cancel could reach the next test run in the same process.
    build_cancel_flag().store(false);
  }
  // The conversion limits hold for the whole process. Tests that shorten them to 300 or 400 ms
  // would otherwise pass their deadline on to later tests.
  void TearDown() override { core::set_conversion_limits({}); }

  std::string project_with(const std::vector<std::string>& selected) { return test::project_selecting(selected); }
  // Runs one build and keeps its stderr in stderr_, replacing the text of the build before. Only
  // the Drive and Graph endpoints are redirected; the others stay as in production. No return may
  // be put between the capture and its end, because the test library allows one stderr capturer at
  // a time.
  Result<void> build(RecordingSink& sink, const std::string& id,
                     utils::http::AddressTable web_addresses = utils::http::non_public_ranges()) {
    utils::RemoteEndpoints endpoints = utils::production_endpoints();
    endpoints.drive = server_.base_url();
    endpoints.graph = server_.base_url();
    testing::internal::CaptureStderr();
    Result<void> r = build_context_pack(sink, {id, false, false, endpoints, web_addresses});
    stderr_ = testing::internal::GetCapturedStderr();
    return r;
  }
  // Gives the message of the first progress event for the stage, or an empty string if the stage
  // was never reported.
  static std::string stage_message(const RecordingSink& sink, std::string_view stage) {
    for (const auto& e : sink.events()) {
      if (e.name != "qv://progress-stage") continue;
      const json::Value* s = e.payload.find("stage");
      if (s && s->as_string() == stage) return e.payload.find("message")->as_string();
    }
    return {};
  }
  // Lists the per-file progress events in the order they were sent, each as name and position,
  // such as "Notes|2". Events without a file_type are left out, so the tests compare announcements
  // of single files and nothing else.
  static std::vector<std::string> file_events(const RecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events()) {
      if (e.name == "qv://progress-file" && e.payload.find("file_type")) {
        out.push_back(e.payload.find("file_name")->as_string() + "|" + json::write_compact(*e.payload.find("current")));
      }
    }
    return out;
  }
  // Drive serves metadata and content under the same path, so the handler tells them apart by
  // alt=media in the query. The id, name and type go into the JSON unescaped and must therefore
  // hold no quotes or backslashes. Calling this again for the same id gives the file a new answer,
  // which the test of unchanged items relies on.
  void drive_file(const std::string& id, const std::string& name, const std::string& mime, Reply content,
                  std::optional<std::string> modified = std::nullopt) {
    std::string meta = R"({"id":")" + id + R"(","name":")" + name + R"(","mimeType":")" + mime + "\"";
    if (modified) meta += R"(,"modifiedTime":")" + *modified + "\"";
    meta += "}";
    // The handler runs long after this helper has returned, so it holds its own copies of the
    // metadata and the reply.
    server_.on("GET", "/drive/v3/files/" + id, [meta, content](const FakeHttpServer::Recorded& r) {
      if (r.target.find("alt=media") != std::string::npos) return content;
      return Reply{200, meta};
    });
  }

  FakeHttpServer server_;
  std::string stderr_;
};

TEST(CloudTempFileName, KeepsOnlyLettersAndDigitsOfEveryPart) {
  struct Case {
    std::string_view provider, account, item, extension, name;
  };
  // Each character that is no ASCII letter or digit becomes one underscore, so p/../df turns into
  // p____df and no part can name another folder. The account is cut to 8 characters, which leaves
  // six underscores and "et" of ../../etc. The item id is cut to 48, so the last row loses the
  // final 7 of its 55 digits.
  const Case cases[] = {
      {"google", "g1", "abc", "pdf", "cloud_google_g1_abc.pdf"},
      {"microsoft", "m1", "onenote/1-pg%2142", "html", "cloud_microsoft_m1_onenote_1_pg_2142.html"},
      {"google", "../../etc", "x", "txt", "cloud_google_______et_x.txt"},
      {"google", "a", "id", "p/../df", "cloud_google_a_id.p____df"},
      {"google", "account-long-id", std::string_view("0123456789012345678901234567890123456789012345678901234"), "md",
       "cloud_google_account__012345678901234567890123456789012345678901234567.md"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cloud_temp_file_name(c.provider, c.account, c.item, c.extension), c.name);
  }
}

// Two ids that agree in the part of the name the cut keeps must still get two files while both
// are in flight: the suffix that keeps them apart is not cut away with the id's tail.
TEST(CloudTempFileName, ASuffixOutlivesTheCutOfALongId) {
  // 48 characters is just what the cut keeps, so the two ids differ only in the part that is
  // dropped.
  const std::string shared(48, 'a');
  const std::string first = shared + "first";
  const std::string second = shared + "second";
  // The names must really collide without a suffix, or the comparison after it would prove
  // nothing.
  ASSERT_EQ(cloud_temp_file_name("microsoft", "m1", first, "html"), cloud_temp_file_name("microsoft", "m1", second, "html"));
  EXPECT_NE(cloud_temp_file_name("microsoft", "m1", first, "html"),
            cloud_temp_file_name("microsoft", "m1", second, "html", "_1"));
  // The suffix sits between the id and the extension, so the file type can still be read from the
  // name.
  EXPECT_EQ(cloud_temp_file_name("google", "g1", "abc", "pdf", "_7"), "cloud_google_g1_abc_7.pdf");
}

TEST(DriveExport, WorkspaceTypesGoToOfficeFormatsOrPdf) {
  struct Case {
    std::string_view mime;
    std::optional<std::pair<std::string_view, std::string_view>> export_as;
  };
  // The prefix counts with its final dot. A type that begins with it but is not listed falls back
  // to PDF, even when nothing follows the dot; without the dot it is an ordinary type and is not
  // exported.
  const Case cases[] = {
      {"application/vnd.google-apps.document",
       std::pair{"application/vnd.openxmlformats-officedocument.wordprocessingml.document", "docx"}},
      {"application/vnd.google-apps.spreadsheet",
       std::pair{"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "xlsx"}},
      {"application/vnd.google-apps.presentation", std::pair{"application/pdf", "pdf"}},
      {"application/vnd.google-apps.", std::pair{"application/pdf", "pdf"}},
      {"application/vnd.google-apps", std::nullopt},
      {"application/pdf", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    const auto got = drive_export_for(c.mime);
    // Presence is asserted first, so that the expected pair is not read where there is none.
    ASSERT_EQ(got.has_value(), c.export_as.has_value());
    if (got) {
      EXPECT_EQ(got->mime_type, c.export_as->first);
      EXPECT_EQ(got->extension, c.export_as->second);
    }
  }
}

TEST(CloudFileExtension, IsTheTextAfterTheLastDotAsWritten) {
  // A dot at the very start or end gives no extension. Unlike the attachment rules, this function
  // keeps upper case, so PDF stays PDF.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Notes", ""}, {".bashrc", ""}, {"REPORT.PDF", "PDF"}, {"a.b.docx", "docx"}, {"trailing.", ""}};
  for (const auto& [name, extension] : cases) EXPECT_EQ(file_name_extension(name), extension) << name;
}

// Eleven sources fail or are passed over, each for a different reason and at a different step:
// metadata, type check, export or content. The answers are registered first, then a single build
// meets them all.
TEST_F(RemoteItems, EachProviderFailureIsOneWarningAndTheBuildGoesOn) {
  drive_file("gone", "", "", Reply{});
  // Takes the place of the handler registered just above for the same path, so the metadata
  // request itself gets the 404.
  server_.on("GET", "/drive/v3/files/gone", Reply{404, "nope", "text/plain"});
  // The type is plain text, yet the item fails: the file type is taken from the name, and Notes
  // has no extension.
  drive_file("notes", "Notes", "text/plain", Reply{200, "plain words", "text/plain"});
  drive_file("photo", "photo.png", "image/png", Reply{200, "png", "image/png"});
  drive_file("sheet", "Budget", "application/vnd.google-apps.spreadsheet", Reply{});
  server_.on("GET", "/drive/v3/files/sheet/export", Reply{403, "denied", "text/plain"});
  // A folder is neither converted nor counted as failed. It gets a progress event but no warning,
  // which is why eleven selected sources end as ten failures.
  drive_file("dir", "Archive", "application/vnd.google-apps.folder", Reply{});
  server_.on("GET", "/v1.0/me/onenote/pages/p1", Reply{403, "no", "text/plain"});
  server_.on("GET", "/v1.0/me/onenote/pages/p2", Reply{200, R"({"title":"Plan"})"});
  server_.on("GET", "/v1.0/me/onenote/pages/p2/content", Reply{403, "no", "text/plain"});
  server_.on("GET", "/v1.0/me/drive/items/one",
             Reply{200, R"({"id":"one","name":"Plans.one","file":{"mimeType":"application/msonenote"}})"});
  server_.on("GET", "/v1.0/me/drive/items/blob", Reply{200, R"({"id":"blob","name":"Blob"})"});
  server_.on("GET", "/v1.0/me/drive/items/locked", Reply{200, R"({"id":"locked","name":"Locked.docx","file":{}})"});
  server_.on("GET", "/v1.0/me/drive/items/locked/content", Reply{403, "locked", "text/plain"});
  server_.on("GET", "/v1.0/me/drive/items/deck", Reply{200, R"({"id":"deck","name":"Deck.pptx","file":{}})"});
  server_.on("GET", "/v1.0/me/drive/items/deck/content", Reply{500, "busy", "text/plain"});
  const std::string p1 = utils::onenote_page_uri("m1", "p1");
  const std::string p2 = utils::onenote_page_uri("m1", "p2");
  // The position in this list is the number the progress events carry, so reordering it changes
  // the expected events and warnings below.
  const std::string id =
      project_with({"cloud://google/g1/gone", "cloud://google/g1/notes", "cloud://google/g1/photo",
                    "cloud://google/g1/sheet", "cloud://google/g1/dir", p1, p2, "cloud://microsoft/m1/one",
                    "cloud://microsoft/m1/blob", "cloud://microsoft/m1/locked", "cloud://microsoft/m1/deck"});
  RecordingSink sink;
  // Nothing of the selection converts, so the build ends in error.
  ASSERT_FALSE(build(sink, id).ok()) << stderr_;

  const std::string lines[] = {
      "[WARN] [varnelith] Failed to fetch cloud file metadata for cloud://google/g1/gone: Get Drive file failed: 404 "
      "Not "
      "Found - nope\n",
      "[WARN] [varnelith] Cloud file has no extension and is not exportable: Notes\n",
      "[WARN] [varnelith] Unsupported cloud file type for photo.png (.png), skipping\n",
      "[WARN] [varnelith] Failed to export Google Workspace file Budget: Export Drive file failed: 403 Forbidden - "
      "denied\n",
      "[WARN] [varnelith] Failed to fetch OneNote page metadata for " + p1 +
          ": OneNote page metadata forbidden (403). Microsoft Graph HTTP 403 Forbidden: no\n",
      "[WARN] [varnelith] Failed to fetch OneNote page HTML for " + p2 +
          ": OneNote page content forbidden (403). Microsoft Graph HTTP 403 Forbidden: no\n",
      "[WARN] [varnelith] Failed to fetch Microsoft drive content for cloud://microsoft/m1/one: This item is a OneNote "
      "package (.one). It is not supported as a drive file \u2014 pick pages from the OneNote list.\n",
      "[WARN] [varnelith] Failed to fetch Microsoft drive content for cloud://microsoft/m1/blob: Unsupported OneDrive "
      "item for conversion (mime=application/octet-stream, name=Blob).\n",
      "[WARN] [varnelith] Failed to fetch Microsoft drive content for cloud://microsoft/m1/locked: OneDrive download "
      "failed: Permission denied (403) for this OneDrive file. locked\n",
      "[WARN] [varnelith] Failed to fetch Microsoft drive content for cloud://microsoft/m1/deck: Microsoft Graph "
      "export "
      "to PDF failed for this presentation (Microsoft Graph HTTP 500 Internal Server Error: busy). No partial PPTX "
      "support in V1. Future: native PPTX parsing for better structure.\n",
  };
  // Each search starts behind the line found before, which makes the warnings follow the selection
  // while other output may stand between them. A line that is not found leaves the position alone,
  // so the later lines are still checked.
  std::size_t at = 0;
  for (const std::string& line : lines) {
    const std::size_t found = stderr_.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << "\n--- in ---\n" << stderr_;
    if (found != std::string::npos) at = found + line.size();
  }
  // Written when the answer comes, which may be before earlier items are reported.
  EXPECT_NE(stderr_.find("[ERROR] Microsoft Graph HTTP 403 Forbidden OneDrive content URL=" + server_.base_url() +
                         "/v1.0/me/drive/items/locked/content body=locked\n"),
            std::string::npos);
  // The presentation was asked for as PDF, the Google document never downloaded.
  EXPECT_EQ(server_.requests_to("/v1.0/me/drive/items/deck/content")[0].target,
            "/v1.0/me/drive/items/deck/content?format=pdf");
  EXPECT_NE(stderr_.find("[WARN] 10 file(s) could not be converted. Check logs for details.\n"), std::string::npos);
  EXPECT_EQ(stage_message(sink, "finalizing"), "No files produced output (10 failed)");
  // No progress event for an item whose metadata could not be read; the folder has one.
  EXPECT_EQ(file_events(sink),
            (std::vector<std::string>{"Notes|2", "photo.png|3", "Budget|4", "Archive|5", "plan.html|7", "Plans.one|8",
                                      "Blob|9", "Locked.docx|10", "Deck.pptx|11"}));
  // Failed downloads must not leave their temporary files behind either.
  EXPECT_TRUE(fs::is_empty(pack_folder(id) / "tmp"));
}

TEST_F(RemoteItems, EventsFollowTheSelectionWhileDownloadsOverlap) {
  // The handlers run on the server's threads, so the running count and its highest value are
  // atomic.
  std::atomic<int> in_flight{0}, most{0};
  std::vector<std::string> selected;
  for (int k = 0; k < 6; ++k) {
    // Appended, not "f" + std::to_string(k): GCC 12 at -O3 draws a false -Wrestrict from that.
    const std::string id = std::string(1, 'f').append(std::to_string(k));
    const std::string meta =
        R"({"id":")" + id + R"(","name":"note )" + std::to_string(k) + R"(.txt","mimeType":"text/plain"})";
    // The first item answers last.
    const auto delay = std::chrono::milliseconds(k == 0 ? 600 : 150);
    // The counters are shared by reference, while the values of this round are copied because they
    // end with the loop body.
    server_.on("GET", "/drive/v3/files/" + id, [&, meta, delay, k](const FakeHttpServer::Recorded& r) {
      // Metadata is answered at once and not counted, so the highest value below speaks of content
      // downloads alone.
      if (r.target.find("alt=media") == std::string::npos) return Reply{200, meta};
      const int now = ++in_flight;
      // Raises the highest value to this one without a lock. A failed exchange loads the current
      // value into seen, and the loop ends once another handler has recorded at least as much.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(delay);
      --in_flight;
      return Reply{200, "body of note " + std::to_string(k) + "\n", "text/plain"};
    });
    selected.push_back("cloud://google/g1/" + id);
  }
  const std::string id = project_with(selected);
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  // Note 0 takes 600 ms and the others 150 ms, so their content is there first. The events still
  // begin with note 0, which shows that the order comes from the selection and not from the
  // arrival of the answers.
  EXPECT_EQ(file_events(sink), (std::vector<std::string>{"note 0.txt|1", "note 1.txt|2", "note 2.txt|3", "note 3.txt|4",
                                                         "note 4.txt|5", "note 5.txt|6"}));
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 6 files (0 failed)");
  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  EXPECT_LT(files.find("body of note 0"), files.find("body of note 5"));
}

// Drive and Graph are two hosts (two ports here): the bound per host alone would let sixteen through.
TEST_F(RemoteItems, DownloadsOfBothServicesStayEightInFlightAndHandOverInOrder) {
  FakeHttpServer graph;
  std::atomic<int> in_flight{0}, most{0};
  // Wraps a reply in a handler that counts itself while it runs. The 15 ms pause makes requests
  // overlap long enough to be seen together. Both servers share the two counters, so the bound is
  // measured over the services together.
  const auto counted = [&](Reply reply) {
    return [&, reply](const FakeHttpServer::Recorded&) {
      const int now = ++in_flight;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      --in_flight;
      return reply;
    };
  };
  std::vector<std::string> selected, expected;
  for (int k = 0; k < 48; ++k) {
    const std::string n = std::to_string(k);
    const std::string name = std::string("note ").append(n).append(".txt");
    // Even numbers go to Drive and odd ones to Graph, 24 each. The selection thus changes service
    // at every step, and handing over in order means merging two independent streams.
    if (k % 2 == 0) {
      const std::string id = std::string(1, 'd').append(n);
      const std::string meta = R"({"id":")" + id + R"(","name":")" + name + R"(","mimeType":"text/plain"})";
      // Drive uses one path for both requests, so the reply is picked first and then run through
      // the counting wrapper. Graph has a separate content path and needs no such choice.
      server_.on("GET", "/drive/v3/files/" + id, [&, meta, n](const FakeHttpServer::Recorded& r) {
        const bool media = r.target.find("alt=media") != std::string::npos;
        return counted(media ? Reply{200, "drive words " + n + "\n", "text/plain"} : Reply{200, meta})(r);
      });
      selected.push_back("cloud://google/g1/" + id);
    } else {
      const std::string id = std::string(1, 'o').append(n);
      graph.on("GET", "/v1.0/me/drive/items/" + id,
               counted(Reply{200, R"({"id":")" + id + R"(","name":")" + name + R"(","file":{"mimeType":"text/plain"}})"}));
      graph.on("GET", "/v1.0/me/drive/items/" + id + "/content",
               counted(Reply{200, "graph words " + n + "\n", "text/plain"}));
      selected.push_back("cloud://microsoft/m1/" + id);
    }
    expected.push_back(name + "|" + std::to_string(k + 1));
  }
  const std::string id = project_with(selected);
  // The endpoints are set here and not through build, which would point both services at the same
  // server and so at the same host.
  utils::RemoteEndpoints endpoints = utils::production_endpoints();
  endpoints.drive = server_.base_url();
  endpoints.graph = graph.base_url();
  RecordingSink sink;
  testing::internal::CaptureStderr();
  const Result<void> built = build_context_pack(sink, {id, false, false, endpoints, utils::http::non_public_ranges()});
  stderr_ = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built.ok()) << stderr_;
  EXPECT_EQ(file_events(sink), expected);
  // Metadata requests are counted here as well, so the eight bound every request of the two
  // services and not just the content.
  EXPECT_LE(most.load(), 8);
  EXPECT_GE(most.load(), 2);
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 48 files (0 failed)") << stderr_;
  const std::string files = test::read_file(pack_folder(id) / "combined" / "files.md");
  for (int k = 0; k < 48; ++k) {
    const std::string text = std::string(k % 2 == 0 ? "drive" : "graph").append(" words ").append(std::to_string(k));
    // The text has to be followed by a line break or the end of the file. Otherwise "drive words
    // 4" would also be found inside "drive words 40", and a lost note could go unnoticed.
    EXPECT_TRUE(files.find(text + "\n") != std::string::npos || files.ends_with(text)) << text;
  }
  EXPECT_TRUE(fs::is_empty(pack_folder(id) / "tmp"));
}

// Three builds of the same project: the first downloads, the second finds the same modification
// time and reuses the earlier output, the third sees a later time and downloads again.
TEST_F(RemoteItems, AnUnchangedCloudItemIsTakenBackWithoutItsContent) {
  drive_file("n1", "Tide Notes.txt", "text/plain", Reply{200, "spring tide at dawn\n", "text/plain"},
             "2024-01-01T00:00:00.000Z");
  const std::string uri = "cloud://google/g1/n1";
  const std::string id = project_with({uri});
  RecordingSink first;
  ASSERT_TRUE(build(first, id).ok()) << stderr_;
  auto project = store::load_project_metadata(id);
  ASSERT_TRUE(project.ok());
  // Both values are recorded under the source's address: the name of the output to take back and
  // the modification time it belongs to. Reuse needs the two of them to survive from one build to
  // the next.
  EXPECT_EQ(project->output_filenames.at(uri), "tide-notes-txt");
  EXPECT_EQ(project->file_modified_timestamps.at(uri), "2024-01-01T00:00:00.000Z");

  RecordingSink second;
  ASSERT_TRUE(build(second, id).ok()) << stderr_;
  // Counts content requests over both builds so far. One in total means that the second build
  // asked for metadata and went no further.
  std::size_t media = 0;
  for (const auto& r : server_.requests_to("/drive/v3/files/n1"))
    media += r.target.find("alt=media") != std::string::npos;
  EXPECT_EQ(media, 1u);
  // An item that is taken back still counts as converted, and its text still goes into the
  // combined file.
  EXPECT_EQ(stage_message(second, "finalizing"), "Converted 1 file (0 failed)");
  EXPECT_NE(test::read_file(pack_folder(id) / "combined" / "files.md").find("spring tide at dawn"), std::string::npos);

  // A newer modification time fetches it again.
  drive_file("n1", "Tide Notes.txt", "text/plain", Reply{200, "neap tide at noon\n", "text/plain"},
             "2024-02-01T00:00:00.000Z");
  RecordingSink third;
  ASSERT_TRUE(build(third, id).ok()) << stderr_;
  EXPECT_NE(test::read_file(pack_folder(id) / "combined" / "files.md").find("neap tide at noon"), std::string::npos);
}

TEST_F(RemoteItems, AStalledDownloadEndsAtTheConversionDeadline) {
  // The server holds the slow answer back for 3000 ms, well past this deadline of 400 ms. The
  // limit set for conversions thus has to bound the download too.
  core::set_conversion_limits({std::chrono::milliseconds(400), 4ull << 30});
  drive_file("slow", "slow.txt", "text/plain", Reply{200, "late", "text/plain", {}, std::chrono::milliseconds(3000)});
  drive_file("fast", "fast.txt", "text/plain", Reply{200, "quick words\n", "text/plain"});
  const std::string id = project_with({"cloud://google/g1/slow", "cloud://google/g1/fast"});
  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  // The bound lies below the 3000 ms stall, so a build that waited for the answer would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_NE(
      stderr_.find("[WARN] [varnelith] Failed to download Google Drive file slow.txt: Failed to download Drive file: "),
      std::string::npos)
      << stderr_;
  // The stalled file costs one failure, and the file selected after it is still converted.
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 1 file (1 failed)") << stderr_;
}

TEST_F(RemoteItems, ACancelInterruptsADownloadInFlightAndLeavesNoTemporaryFile) {
  drive_file("stuck", "stuck.txt", "text/plain", Reply{200, "late", "text/plain", {}, std::chrono::milliseconds(4000)});
  const std::string id = project_with({"cloud://google/g1/stuck"});
  std::thread canceller([&] {
    // The first request asks for metadata and the second for content. Waiting for both puts the
    // cancel in the middle of the content download, which the server holds back for 4000 ms.
    while (server_.requests_to("/drive/v3/files/stuck").size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    build_cancel_flag().store(true);
  });
  RecordingSink sink;
  const auto start = std::chrono::steady_clock::now();
  const Result<void> built = build(sink, id);
  // The thread is joined before the first assertion. A failing ASSERT returns from the test at
  // once, and destroying a thread that is still joinable would end the whole process.
  canceller.join();
  ASSERT_FALSE(built.ok());
  EXPECT_EQ(built.error().text, "Conversion cancelled by user");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
  EXPECT_TRUE(fs::is_empty(pack_folder(id) / "tmp"));
}

// Adds direct writes to the project's metadata database, for web and book sources that the build
// looks up there. The project must exist first, so project_with comes before any of these helpers.
class RemoteKnowledge : public RemoteItems {
 protected:
  // Opens a connection for each statement and lets it go again, so none of them is held while the
  // build runs. A failed ASSERT leaves this helper only: the test is marked as failed but carries
  // on.
  void exec(const std::string& id, std::string_view sql, std::initializer_list<db::Param> params) {
    auto c = store::open_metadata_db(id);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute(sql, params).ok()) << sql;
  }
  // calibre's author tables in a test catalogue: one author of every listed book.
  static void write_authors(db::Connection& c, const std::string& author, std::initializer_list<std::int64_t> books) {
    // The tables are created here, so a catalogue can take this call just once. The author gets id
    // 1, and each listed book is linked to that id.
    ASSERT_TRUE(c.execute("CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL)").ok());
    ASSERT_TRUE(c.execute("CREATE TABLE books_authors_link (book INTEGER, author INTEGER)").ok());
    ASSERT_TRUE(c.execute("INSERT INTO authors VALUES (1, ?)", {author}).ok());
    for (const std::int64_t book : books) {
      ASSERT_TRUE(c.execute("INSERT INTO books_authors_link VALUES (?, 1)", {book}).ok());
    }
  }
  // Stores the address unchanged as its own normalised form. The fetch status is not set here,
  // which lets a test see whether the build has written one.
  void add_web(const std::string& project, const std::string& web_id, const std::string& url) {
    exec(project,
         "INSERT INTO online_sources (id, project_id, url, normalized_url, created_at, updated_at) VALUES (?, ?, ?, ?, "
         "'t', 't')",
         {web_id, project, url, url});
  }
};

TEST_F(RemoteKnowledge, WebPagesThatGiveNoTextAreFailuresWithTheRenderingReason) {
  server_.on("GET", "/gone", Reply{404, "no", "text/html"});
  server_.on("GET", "/blank", Reply{200, "<html><body>   </body></html>", "text/html"});
  server_.on("GET", "/untitled", Reply{200, "<html><body><p>Plain page text</p></body></html>", "text/html"});
  // Four of the five sources fail, each in its own way: an empty id, an HTTP error, a page without
  // text, and an id with no record. Only wplain has text to convert.
  const std::string id = project_with({"web://", "web://w404", "web://wblank", "web://wmissing", "web://wplain"});
  add_web(id, "w404", server_.base_url() + "/gone");
  add_web(id, "wblank", server_.base_url() + "/blank");
  add_web(id, "wplain", server_.base_url() + "/untitled");
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  const std::string reason =
      "This page appears to rely on JavaScript for content rendering and is not supported in static mode.";
  // A page that cannot be fetched names the fetch's own failure, not a guess about its content.
  EXPECT_NE(stderr_.find("[WARN] [varnelith] Failed to convert web source " + server_.base_url() + "/gone: Failed to fetch " +
                         server_.base_url() + "/gone: HTTP 404 Not Found"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("[WARN] [varnelith] Missing online source record for web://wmissing\n"), std::string::npos);
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 1 file (4 failed)");
  const fs::path pack = pack_folder(id);
  const std::string knowledge = test::read_file(pack / "combined" / "knowledge.md");
  // The blank page was fetched without error but holds no text, so its entry in the combined file
  // gives the rendering reason.
  EXPECT_NE(knowledge.find("dynamic_js_render_required: " + reason), std::string::npos) << knowledge;
  // Without a title the source id names the document.
  EXPECT_NE(knowledge.find("Web: wplain"), std::string::npos);
  EXPECT_NE(test::read_file(pack / "individual" / "wplain.md").find("Plain page text"), std::string::npos);
  // Only the page that was converted is marked as fetched.
  auto c = store::open_metadata_db(id);
  ASSERT_TRUE(c.ok());
  // Joins the rows into a single text in id order, so one comparison covers each stored source.
  // The ids without a record do not appear.
  auto status = db::query_single_row(*c,
                                     "SELECT group_concat(id || '=' || last_fetch_status, ',') FROM (SELECT id, "
                                     "last_fetch_status FROM online_sources ORDER BY id)",
                                     {}, [](const db::Statement& row) { return row.text(0); });
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, "w404=never,wblank=never,wplain=ok");
}

// A web source that is a PDF is read by the PDF converter, whatever its label; what no converter
// reads fails with its reason rather than storing its bytes.
TEST_F(RemoteKnowledge, WebSourcesAreConvertedByWhatTheyAre) {
  const std::string pdf = test::build_pdf({{test::text_lines({"Two columns of findings"})}});
  server_.on("GET", "/paper.pdf", Reply{200, pdf, "application/pdf"});
  // The same bytes as above under an HTML label, so only a look at the content can tell that this
  // is a PDF.
  server_.on("GET", "/mislabelled", Reply{200, pdf, "text/html"});
  // The length is given because the bytes contain NULs, at which a plain literal would end. The
  // sixteen bytes are the PNG signature, a chunk length and the chunk name.
  server_.on("GET", "/photo", Reply{200, std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "image/png"});
  const std::string id = project_with({"web://wpdf", "web://wlabel", "web://wphoto"});
  add_web(id, "wpdf", server_.base_url() + "/paper.pdf");
  add_web(id, "wlabel", server_.base_url() + "/mislabelled");
  add_web(id, "wphoto", server_.base_url() + "/photo");
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 2 files (1 failed)");
  const fs::path pack = pack_folder(id);
  // Finding the sentence shows that the PDF converter ran. Finding no %PDF shows that the raw file
  // was not stored as if it were text.
  for (const std::string name : {"wpdf.md", "wlabel.md"}) {
    const std::string document = test::read_file(pack / "individual" / name);
    EXPECT_NE(document.find("Two columns of findings"), std::string::npos) << document;
    EXPECT_EQ(document.find("%PDF"), std::string::npos) << document;
  }
  const std::string knowledge = test::read_file(pack / "combined" / "knowledge.md");
  EXPECT_EQ(knowledge.find("%PDF"), std::string::npos);
  // The replacement character would betray binary data that had been decoded as text, here most
  // likely the image.
  EXPECT_EQ(knowledge.find("\uFFFD"), std::string::npos);
  EXPECT_NE(stderr_.find("[WARN] [varnelith] Failed to convert web source " + server_.base_url() +
                         "/photo: the address gives image/png, which is no web page, PDF, DOCX, EPUB or text"),
            std::string::npos)
      << stderr_;
}

// Every non-public range, in every form, from a public first address and from a non-public one: no
// page behind such a redirect reaches the pack.
TEST_F(RemoteKnowledge, NoWebPageComesThroughARedirectIntoANonPublicAddress) {
  // The page no source may reach. Its text must not appear in the pack, and the server must not
  // even see a request.
  FakeHttpServer internal;
  internal.on("GET", "/secret", Reply{200, "<html><body><p>internal token</p></body></html>", "text/html"});
  // The address table used below counts this host as public, so a chain of redirects can start
  // from a public address without leaving the machine.
  FakeHttpServer public_host{std::string(test::public_test_host)};
  FakeHttpServer& lan = server_;  // 127.0.0.1 at another port: a non-public first address
  const auto& table = test::table_with_public_test_host();
  std::vector<std::string> selected;
  std::vector<std::pair<std::string, std::string>> sources;  // id, url
  const auto cases = test::non_public_redirects(internal.port());
  for (std::size_t n = 0; n < cases.size(); ++n) {
    // A target the table would let through is reported as a failure and left out of the build, so
    // the test never connects to an address outside its own servers.
    if (!test::refused_before_connect(cases[n].location, table)) {
      ADD_FAILURE() << cases[n].location << ": the table counts the target as public; not fetched";
      continue;
    }
    const std::string path = "/go/" + std::to_string(n);
    // Each target is tried from a public and from a non-public first address, giving pairs of ids
    // such as wpub0 and wlan0. Starting on the local network must not open the way to other local
    // addresses.
    for (FakeHttpServer* first : {&public_host, &lan}) {
      first->on("GET", path, Reply{302, "", "text/html", {{"Location", cases[n].location}}});
      sources.emplace_back(fmt::format("w{}{}", first == &lan ? "lan" : "pub", n), first->base_url() + path);
    }
  }
  // These two chains have to succeed. They show that redirects as such are followed, and that a
  // non-public page chosen by the user may redirect within its own host. Without them, a build
  // that refused every redirect would pass.
  public_host.on("GET", "/page", Reply{200, "<html><body><p>public text</p></body></html>", "text/html"});
  public_host.on("GET", "/hop", Reply{302, "", "text/html", {{"Location", "/page"}}});
  lan.on("GET", "/", Reply{302, "", "text/html", {{"Location", "/home"}}});
  lan.on("GET", "/home", Reply{200, "<html><body><p>wiki text</p></body></html>", "text/html"});
  sources.emplace_back("wpublic", public_host.base_url() + "/hop");
  sources.emplace_back("wwiki", lan.base_url() + "/");
  for (const auto& source : sources) selected.push_back("web://" + source.first);
  const std::string id = project_with(selected);
  // The records can be written only now, because they need the id of the project that was created
  // from the finished selection.
  for (const auto& [web_id, url] : sources) add_web(id, web_id, url);

  RecordingSink sink;
  ASSERT_TRUE(build(sink, id, table).ok()) << stderr_;
  // Zero requests means the target was refused before any connection, not fetched and then thrown
  // away.
  EXPECT_EQ(internal.request_count(), 0u);
  // With n targets there are 2n + 2 sources, of which only wpublic and wwiki convert, so 2n of
  // them fail.
  EXPECT_EQ(stage_message(sink, "finalizing"), fmt::format("Converted 2 files ({} failed)", sources.size() - 2));
  const std::string knowledge = test::read_file(pack_folder(id) / "combined" / "knowledge.md");
  EXPECT_EQ(knowledge.find("internal token"), std::string::npos);
  EXPECT_NE(knowledge.find("public text"), std::string::npos);
  EXPECT_NE(knowledge.find("wiki text"), std::string::npos);
}

TEST_F(RemoteKnowledge, ACalibreBookWhoseFileLeadsOutOfTheLibraryIsAFailureAndNothingOfItIsRead) {
  // Three books in one library: a plain one, one whose file is a link to the outside, and one
  // whose folder is such a link. Both links lead to readable text, so a build that followed them
  // would visibly carry it into the pack.
  const fs::path library = home_ / "Calibre Library";
  const fs::path outside = home_ / "elsewhere";
  fs::create_directories(library / "Ann" / "Inside (1)");
  fs::create_directories(library / "Ann" / "Linked (2)");
  fs::create_directories(outside / "folder");
  test::write_file(outside / "private.txt", "outside secret text");
  test::write_file(outside / "folder" / "Folder.txt", "outside folder text");
  test::write_file(library / "Ann" / "Inside (1)" / "Inside.txt", "inside book text");
  // A book file that is a link out of the library, and a book folder that is one.
  fs::create_symlink(outside / "private.txt", library / "Ann" / "Linked (2)" / "Linked.txt");
  fs::create_directory_symlink(outside / "folder", library / "Ann" / "Folder (3)");
  {
    // The inner block closes the catalogue before the build opens it.
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, path TEXT NOT NULL)").ok());
    ASSERT_TRUE(c->execute("CREATE TABLE data (book INTEGER, format TEXT, name TEXT)").ok());
    write_authors(*c, "Ann", {1, 2, 3});
    ASSERT_TRUE(c->execute("INSERT INTO books VALUES (1, 'Inside', 'Ann/Inside (1)'), (2, 'Linked', 'Ann/Linked (2)'), "
                           "(3, 'Folder', 'Ann/Folder (3)')")
                    .ok());
    // The book's folder, this name and the format in lower case make up the file: Ann/Inside
    // (1)/Inside.txt.
    ASSERT_TRUE(c->execute("INSERT INTO data VALUES (1, 'TXT', 'Inside'), (2, 'TXT', 'Linked'), (3, 'TXT', 'Folder')").ok());
  }
  const std::string id = project_with({"calibre://fp/1", "calibre://fp/2", "calibre://fp/3"});
  // Tells the build where this project's library lies. The rows that follow are the project's
  // cached copy of the books, which a build needs besides the catalogue itself.
  exec(id, "INSERT INTO calibre_library_state (project_id, library_path) VALUES (?, ?)", {id, library.string()});
  for (const auto& [book, title] : {std::pair{1, "Inside"}, std::pair{2, "Linked"}, std::pair{3, "Folder"}}) {
    exec(id,
         "INSERT INTO calibre_books (project_id, library_fingerprint, book_id, title, authors, updated_at) VALUES (?, "
         "'fp', ?, ?, 'Ann', 't')",
         {id, std::int64_t{book}, title});
  }
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  // The warning names the path inside the library and not the place the link leads to.
  for (const fs::path& file : {library / "Ann" / "Linked (2)" / "Linked.txt", library / "Ann" / "Folder (3)" / "Folder.txt"}) {
    EXPECT_NE(stderr_.find("[WARN] [varnelith] calibre book file leads outside the library (not read): " +
                           file.string() + "\n"),
              std::string::npos)
        << stderr_;
  }
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 1 file (2 failed)");
  // Walks through the whole pack folder and not just the combined file, so text from outside is
  // found wherever it might have been written.
  for (const auto& entry : fs::recursive_directory_iterator(pack_folder(id))) {
    if (!entry.is_regular_file()) continue;
    const std::string text = test::read_file(entry.path());
    EXPECT_EQ(text.find("outside secret text"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("outside folder text"), std::string::npos) << entry.path();
  }
  // The ordinary book is converted, so the refusals above do not come from a library that could
  // not be read at all.
  EXPECT_NE(test::read_file(pack_folder(id) / "combined" / "knowledge.md").find("inside book text"), std::string::npos);
}

// Five books fail for five reasons: no supported format, a folder outside the library, an id that
// is no number, a conversion that hangs, and a file that does not exist.
TEST_F(RemoteKnowledge, BooksThatCannotBeReadAreFailuresAndAnEpubLeavesAPlaceholder) {
  const fs::path library = home_ / "Calibre Library";
  fs::create_directories(library / "A" / "B (1)");
  {
    auto c = db::Connection::open(library / "metadata.db", db::OpenMode::read_write_create);
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c->execute("CREATE TABLE books (id INTEGER PRIMARY KEY, title TEXT, path TEXT NOT NULL)").ok());
    ASSERT_TRUE(c->execute("CREATE TABLE data (book INTEGER, format TEXT, name TEXT)").ok());
    write_authors(*c, "Ann", {1, 2});
    ASSERT_TRUE(c->execute("INSERT INTO books VALUES (1, 'Charts', 'A/B (1)'), (2, 'Escape', '../outside')").ok());
    ASSERT_TRUE(c->execute("INSERT INTO data VALUES (1, 'AZW3', 'B'), (2, 'TXT', 'x')").ok());
  }
  // A conversion that cannot finish in time is a conversion error: the worker hangs on this book.
  test::ScopedEnv env;
  // Replaces the conversion worker through the environment. ScopedEnv is declared in the test
  // body, so the change ends with the test.
  env.set("VARNELITH_CONVERSION_WORKER", test::worker_hanging_on(home_, "broken.epub").string());
  // The hanging worker is stopped after 300 ms, which is where the "0.3 s" in the expected warning
  // comes from.
  core::set_conversion_limits({std::chrono::milliseconds(300), 4ull << 30});
  const fs::path broken = home_ / "broken.epub";
  // The file must exist to get as far as the conversion. The other EPUB, lost.epub, is never
  // created and fails before that.
  test::write_file(broken, "not a zip at all");
  const std::string id =
      project_with({"calibre://fp/1", "calibre://fp/2", "calibre://fp/x1", "epub://fp/e1", "epub://fp/e2"});
  exec(id, "INSERT INTO calibre_library_state (project_id, library_path) VALUES (?, ?)", {id, library.string()});
  for (const auto& [book, title] : {std::pair{1, "Charts"}, std::pair{2, "Escape"}}) {
    exec(id,
         "INSERT INTO calibre_books (project_id, library_fingerprint, book_id, title, authors, updated_at) VALUES (?, "
         "'fp', ?, ?, 'Ann', 't')",
         {id, std::int64_t{book}, title});
  }
  exec(id,
       "INSERT INTO epub_books (project_id, library_fingerprint, epub_id, file_path, title, authors, last_scanned_at) "
       "VALUES (?, 'fp', 'e1', ?, 'Broken Book', 'Bo', 't'), (?, 'fp', 'e2', ?, 'Lost Book', 'Lu', 't')",
       {id, broken.string(), id, (home_ / "lost.epub").string()});
  RecordingSink sink;
  // Nothing of the selection converts, so the build ends in error.
  ASSERT_FALSE(build(sink, id).ok()) << stderr_;
  EXPECT_NE(stderr_.find("[WARN] [varnelith] no supported formats found for calibre book Charts (Ann)\n"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find(
                "[WARN] [varnelith] resolve calibre book path for 2: ../outside is not a folder inside the library\n"),
            std::string::npos)
      << stderr_;
  EXPECT_NE(stderr_.find("[WARN] [varnelith] EPUB file missing/unsupported: " + (home_ / "lost.epub").string() + "\n"),
            std::string::npos);
  const std::size_t failed = stderr_.find(
      "[WARN] [varnelith] Failed to convert epub book Broken Book: [varnelith] pack EPUB conversion failed for ");
  ASSERT_NE(failed, std::string::npos) << stderr_;
  // Searches from the start of the book's own warning onwards, so a deadline message printed
  // earlier for something else would not count.
  EXPECT_NE(stderr_.find(": Conversion stopped after 0.3 s\n", failed), std::string::npos) << stderr_;
  EXPECT_EQ(stage_message(sink, "finalizing"), "No files produced output (5 failed)");

  // The file name is made from title and author, Broken Book and Bo. The individual file is there
  // although the build as a whole ended in error.
  const std::string placeholder = test::read_file(pack_folder(id) / "individual" / "broken-book-bo.md");
  constexpr std::string_view hint =
      "If you have a readable copy of this book (e.g., a epub-format-free EPUB or a PDF), use the Books UI to select "
      "an "
      "alternate file for this `epub://\u2026` URI and re-run Tresk.\n";
  // The size is in bytes: the ellipsis takes three in UTF-8 and the final line break one.
  EXPECT_EQ(hint.size(), 172u);
  EXPECT_TRUE(placeholder.ends_with("\n\n\n---\n\n" + std::string(hint))) << placeholder;
  EXPECT_NE(placeholder.find("# Broken Book\n\n**Conversion failed.**\n\n"), std::string::npos);
  // A build that converts nothing writes no pack: its failures are told by its answer alone.
  EXPECT_FALSE(fs::exists(pack_folder(id) / "combined" / "knowledge.md"));
}

// The events, the output names and the order in the combined file must all follow the selection,
// whichever of the four conversions finishes first.
TEST_F(RemoteKnowledge, BooksConvertedTogetherKeepTheirOrderAndDistinctNames) {
  namespace e = test::epub;
  const std::string id = project_with({"epub://fp/b0", "epub://fp/b1", "epub://fp/b2", "epub://fp/b3"});
  for (int k = 0; k < 4; ++k) {
    // Names appended, not "b" + std::to_string(k): GCC 12 at -O3 draws a false -Wrestrict from that.
    const std::string stem = std::string(1, 'b').append(std::to_string(k));
    // Books 0 and 1 share title and author and so compete for one output name. The other two have
    // titles of their own.
    const std::string title = k < 2 ? "Same Title" : std::string("Book ").append(std::to_string(k));
    const fs::path file = home_ / (stem + ".epub");
    const std::string package = e::package_xml("<dc:title>" + title + "</dc:title><dc:creator>Cy</dc:creator>",
                                               e::item("c", "c.xhtml"), e::itemref("c"));
    test::write_zip(
        file, e::book_parts(package, {{"OEBPS/c.xhtml", e::xhtml("<p>text of book " + std::to_string(k) + "</p>")}}));
    // The row gives the build the file, title and author. Its epub_id is the last part of the
    // address in the selection, so the file stem and that part must match.
    exec(id,
         "INSERT INTO epub_books (project_id, library_fingerprint, epub_id, file_path, title, authors, "
         "last_scanned_at) VALUES (?, 'fp', ?, ?, ?, 'Cy', 't')",
         {id, stem, file.string(), title});
  }
  RecordingSink sink;
  ASSERT_TRUE(build(sink, id).ok()) << stderr_;
  EXPECT_EQ(file_events(sink), (std::vector<std::string>{"Same Title|1", "Same Title|2", "Book 2|3", "Book 3|4"}));
  EXPECT_EQ(stage_message(sink, "finalizing"), "Converted 4 files (0 failed)");
  const fs::path individual = pack_folder(id) / "individual";
  // The first of the two in the selection keeps the plain name and the second gets -2. The text
  // inside shows that the names were not swapped.
  EXPECT_NE(test::read_file(individual / "same-title-cy.md").find("text of book 0"), std::string::npos);
  EXPECT_NE(test::read_file(individual / "same-title-cy-2.md").find("text of book 1"), std::string::npos);
  const std::string knowledge = test::read_file(pack_folder(id) / "combined" / "knowledge.md");
  EXPECT_LT(knowledge.find("text of book 0"), knowledge.find("text of book 3"));
}

// A book without a cached row cannot be told from another that its library holds under the same
// id: it fails as no longer in the library, and the library is not asked.
TEST_F(RemoteKnowledge, ABookWithoutACachedRowIsNoLongerInTheLibrary) {
  const std::string id = project_with({"calibre://fp/7"});
  // No library exists at this path. The error speaks of the book all the same, so the absent row
  // is noticed before the library is opened.
  exec(id, "INSERT INTO calibre_library_state (project_id, library_path) VALUES (?, '/nowhere')", {id});
  RecordingSink sink;
  const Result<void> built = build(sink, id);
  ASSERT_FALSE(built.ok());
  // With a single source selected, its address and reason become the error of the whole build.
  EXPECT_EQ(built.error().text,
            "The build failed: calibre://fp/7 could not be converted: the book is no longer in the calibre library");
}

}  // namespace
}  // namespace vl::commands::build
