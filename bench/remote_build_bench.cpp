// A pack build of 200 remote items against fake peers on this machine whose every answer takes
// 20 ms: 60 Drive files downloaded, 40 Google documents exported as Word files, 40 OneDrive files,
// 30 OneNote pages and 30 web pages (two requests per cloud item: metadata, then content). Prints
// the build's wall time, the most requests the peers were answering at once, and the floor of the
// same requests sent one after another. Beside it, curl fetching the same 370 addresses, 8 at a
// time and one at a time. Run by hand:
//   ninja -C build remote_build_bench && build/bench/remote_build_bench 2>/dev/null
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bench_worker.hpp"
#include "commands/context.hpp"
#include "commands/pack_build/pack_build.hpp"
#include "commands/pack_build/processing/item_documents.hpp"
#include "fakes/fake_http_server.hpp"
#include "store/metadata_db.hpp"
#include "store/project_changes.hpp"
#include "support/docx_builder.hpp"
#include "support/temp_files.hpp"
#include "support/zip_fixture.hpp"
#include "utils/account_token_cache.hpp"
#include "utils/cloud_file_uri.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;
using namespace std::chrono_literals;

// Runs one local HTTP server with canned answers, builds a pack whose sources it serves, then
// times curl on the same addresses. A single loop in main registers the routes and collects both
// the selected sources and curl's addresses; the account, project and endpoints are then put in
// place before build_context_pack starts. Peers measures the traffic from the server's side, while
// SummarySink takes phase times from the build's events. The peak and the arrivals are cleared
// between the build and the first curl run, so that each printed figure belongs to one client.
constexpr auto answer_delay = 20ms;

// Keeps the message of the stage that closes processing ("Converted 200 files (0 skipped)").
class SummarySink : public vl::commands::EventSink {
 public:
  // Payload fields are looked up as pointers that may be null, so the conditions test the pointer
  // before reading through it. Events that match none of the tests are ignored.
  void emit(std::string_view name, const vl::json::Value& payload) override {
    const vl::json::Value* type = payload.find("file_type");
    // Only the first "url" file event sets the time. Later ones must not move the boundary between
    // cloud items and web pages.
    if (name == "qv://progress-file" && type && type->string_or("") == "url" && !web_started)
      web_started = Clock::now();
    if (name == "qv://progress-unsupported") ++unconverted;
    const vl::json::Value* stage = payload.find("stage");
    if (name == "qv://progress-stage" && stage && stage->string_or("") == "processing") processing = Clock::now();
    // The summary doubles as a latch: once it holds text, a later finalizing event changes neither
    // it nor the end time.
    if (name == "qv://progress-stage" && stage && stage->string_or("") == "finalizing" && summary.empty()) {
      summary = std::string(payload.find("message")->string_or(""));
      processed = Clock::now();
    }
  }
  std::string summary;
  int unconverted = 0;  // items the build reported it could not convert
  // Both stay at the clock's epoch until their stage events arrive.
  Clock::time_point processing, processed;
  // Empty if no web page was announced; main then puts the end of processing in its place.
  std::optional<Clock::time_point> web_started;
};

// Answers after the delay and counts the requests being answered at once.
struct Peers {
  FakeHttpServer server;
  // Handlers now between their increment and decrement, that is, sitting out the delay.
  std::atomic<int> in_flight{0};
  // Highest value in_flight has reached since the last reset by main.
  std::atomic<int> most{0};
  std::vector<std::string> urls;  // every address the build asks, for curl
  // Arrival of every request and the client port it came over, to tell a pause of the peer's
  // (a new connection that waited) from one of the client's.
  std::mutex arrivals_mutex;
  // Guarded by arrivals_mutex, since handlers append to it concurrently.
  std::vector<std::pair<Clock::time_point, int>> arrivals;

  // Wraps the route's own answer, so that each route registered here is recorded, counted and
  // delayed alike. The handler outlives this call: it keeps a copy of the answer and a pointer to
  // this object, which therefore must not move.
  void on(const std::string& path, std::function<Reply(const FakeHttpServer::Recorded&)> answer) {
    server.on("GET", path, [this, answer](const FakeHttpServer::Recorded& r) {
      {
        // The inner block releases the lock before the sleep. Held across it, the lock would make
        // requests wait for each other and hide how many the client keeps open.
        std::lock_guard lock(arrivals_mutex);
        arrivals.emplace_back(Clock::now(), r.remote_port);
      }
      const int now = ++in_flight;
      // Raises the peak to this request's count unless it is already as high. A failed exchange
      // reloads the current peak: with now at 5 and 3 seen, another thread storing 6 makes the
      // exchange fail, 6 is read back and the loop ends with 6 kept.
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      std::this_thread::sleep_for(answer_delay);
      // Comes before the answer is made, so the count covers the delay and not the building of the
      // reply.
      --in_flight;
      return answer(r);
    });
  }
};

// The longest pause between two requests' arrivals, and whether the request after it was the
// first over its connection.
std::string longest_pause(std::vector<std::pair<Clock::time_point, int>> arrivals) {
  // Pairs order by time first and port second; the gaps below compare neighbours and rely on this
  // order.
  std::sort(arrivals.begin(), arrivals.end());
  double longest = 0;
  bool fresh = false;
  std::set<int> ports;
  for (std::size_t k = 0; k < arrivals.size(); ++k) {
    // Done before the first arrival is skipped, so that its port counts as seen. With ports 5001,
    // 5001, 5002 only the third request is then taken for a new connection; otherwise the second
    // would be too.
    const bool first_on_port = ports.insert(arrivals[k].second).second;
    if (k == 0) continue;
    const double gap = std::chrono::duration<double>(arrivals[k].first - arrivals[k - 1].first).count();
    // A strict comparison, so of equal pauses the earliest is kept.
    if (gap > longest) {
      longest = gap;
      fresh = first_on_port;
    }
  }
  return fmt::format("{:.0f} ms{}, {} connections", longest * 1000, fresh ? " before a new connection's first request" : "",
                     ports.size());
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// curl over the addresses in one process; its wall time.
double curl_fetch(const std::vector<std::string>& urls, const fs::path& folder, int parallel) {
  const fs::path config = folder / "curl.cfg";
  {
    // The block closes the stream, so the whole list is on disk before curl reads it.
    std::ofstream out(config);
    // curl pairs outputs with addresses in order, so each address gets an output of its own.
    for (const std::string& url : urls) out << "url = \"" << url << "\"\noutput = \"/dev/null\"\n";
  }
  // For 8 the options are "--parallel --parallel-max 8"; for 1 they are left out and curl fetches
  // one address after another.
  const std::string command =
      fmt::format("curl -s {} -K '{}' >/dev/null 2>&1",
                  parallel > 1 ? fmt::format("--parallel --parallel-max {}", parallel) : "", config.string());
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return seconds_since(start);
}

}  // namespace

int main() {
  vl::test::TempDir root;
  // These folders exist, and the variables point to them, before the first call into the stores,
  // so that paths taken from the variables lie in the temporary folder.
  fs::create_directories(root.path() / "appdata");
  fs::create_directories(root.path() / "home");
  ::setenv("APPDATA", (root.path() / "appdata").c_str(), 1);
  ::setenv("HOME", (root.path() / "home").c_str(), 1);
  ::unsetenv("USERPROFILE");
  // Exit status 1 stands for a missing worker or a build that gives no valid timing, 2 for a
  // failed setup step.
  if (!vl::bench::conversion_worker_found()) return 1;
  if (!vl::utils::init_account_tables().ok()) return 2;
  // A day ahead, so that the stored tokens stay valid for the whole run.
  const auto expiry = vl::utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(24));
  // The account ids g1 and m1 recur in the item addresses selected below; they must agree.
  if (!vl::utils::store_google_tokens("g1", "b@example.com", "ga", "gr", expiry, {"openid"}).ok()) return 2;
  if (!vl::utils::store_microsoft_tokens("m1", "b@example.com", "ma", "mr", expiry, {"Files.Read"}).ok()) return 2;

  Peers peers;
  const std::string base = peers.server.base_url();
  const fs::path docx_file = root.path() / "export.docx";
  // A real Word file, built once and served for all 40 exports, gives the converter something it
  // can read.
  vl::test::write_zip(docx_file, vl::test::docx::docx_parts(vl::test::docx::document(
                                     vl::test::docx::para(vl::test::docx::run("Exported harbour minutes.")))));
  const std::string docx = vl::test::read_file(docx_file);

  std::vector<std::string> selected;
  std::vector<std::pair<std::string, std::string>> web;  // id, url
  // The ranges of k set the mix: 0–59 Drive files, 60–99 exported documents, 100–139 OneDrive
  // files, 140–169 OneNote pages, 170–199 web pages. That makes 170 × 2 + 30 = 370 addresses.
  for (int k = 0; k < 200; ++k) {
    const std::string n = std::to_string(k);
    if (k < 100) {
      const bool exported = k >= 60;
      const std::string id = "d" + n;
      const std::string meta =
          exported
              ? R"({"id":")" + id + R"(","name":"Plan )" + n + R"(","mimeType":"application/vnd.google-apps.document"})"
              : R"({"id":")" + id + R"(","name":"notes )" + n + R"(.txt","mimeType":"text/plain"})";
      // Metadata and content of a Drive file share one path, so the query decides: alt=media gets
      // the text, anything else the JSON.
      peers.on("/drive/v3/files/" + id, [meta, n](const FakeHttpServer::Recorded& r) {
        if (r.target.find("alt=media") != std::string::npos) return Reply{200, "Drive notes " + n + "\n", "text/plain"};
        return Reply{200, meta};
      });
      peers.urls.push_back(base + "/drive/v3/files/" + id);
      if (exported) {
        peers.on("/drive/v3/files/" + id + "/export", [&docx](const FakeHttpServer::Recorded&) {
          return Reply{200, docx, "application/octet-stream"};
        });
        // The export route does not look at the query, so any mimeType value serves for curl.
        peers.urls.push_back(base + "/drive/v3/files/" + id + "/export?mimeType=x");
      } else {
        peers.urls.push_back(base + "/drive/v3/files/" + id + "?alt=media");
      }
      selected.push_back("cloud://google/g1/" + id);
    } else if (k < 140) {
      const std::string id = "o" + n;
      const std::string meta =
          R"({"id":")" + id + R"(","name":"minutes )" + n + R"(.txt","file":{"mimeType":"text/plain"}})";
      peers.on("/v1.0/me/drive/items/" + id, [meta](const FakeHttpServer::Recorded&) { return Reply{200, meta}; });
      peers.on("/v1.0/me/drive/items/" + id + "/content", [n](const FakeHttpServer::Recorded&) {
        return Reply{200, "OneDrive minutes " + n + "\n", "text/plain"};
      });
      peers.urls.push_back(base + "/v1.0/me/drive/items/" + id);
      peers.urls.push_back(base + "/v1.0/me/drive/items/" + id + "/content");
      selected.push_back("cloud://microsoft/m1/" + id);
    } else if (k < 170) {
      const std::string id = "page" + n;
      peers.on("/v1.0/me/onenote/pages/" + id, [n](const FakeHttpServer::Recorded&) {
        return Reply{200, R"({"title":"Page )" + n + R"("})"};
      });
      peers.on("/v1.0/me/onenote/pages/" + id + "/content", [n](const FakeHttpServer::Recorded&) {
        return Reply{200, "<html><body><p>OneNote page " + n + "</p></body></html>", "text/html"};
      });
      peers.urls.push_back(base + "/v1.0/me/onenote/pages/" + id);
      peers.urls.push_back(base + "/v1.0/me/onenote/pages/" + id + "/content");
      selected.push_back(vl::utils::onenote_page_uri("m1", id));
    } else {
      const std::string path = "/web/" + n;
      peers.on(path, [n](const FakeHttpServer::Recorded&) {
        return Reply{200,
                     "<html><head><title>Web " + n + "</title></head><body><p>Page text " + n + "</p></body></html>",
                     "text/html"};
      });
      peers.urls.push_back(base + path);
      web.emplace_back("w" + n, base + path);
      selected.push_back("web://w" + n);
    }
  }

  auto created = vl::store::create_new_project("Bench", std::nullopt, "folder");
  if (!created) return 2;
  vl::model::ProjectUpdates updates;
  updates.selected_paths = selected;
  if (!vl::store::update_project_record(created->project_id, updates).ok()) return 2;
  {
    // The block ends this database handle's life before the build starts.
    auto db = vl::store::open_metadata_db(created->project_id);
    if (!db) return 2;
    for (const auto& [id, url] : web) {
      if (!db->execute("INSERT INTO online_sources (id, project_id, url, normalized_url, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, 't', 't')",
                       {id, created->project_id, url, url})
               .ok()) {
        return 2;
      }
    }
  }

  // Starts from the production set and redirects Drive and Graph to the local server; the web
  // pages carry the server's address in their own rows.
  vl::utils::RemoteEndpoints endpoints = vl::utils::production_endpoints();
  endpoints.drive = base;
  endpoints.graph = base;
  // The build's tokens, read once per account, as the command's dispatcher gives them.
  endpoints.tokens = std::make_shared<vl::utils::AccountTokenCache>();
  const vl::commands::build::BuildRequest request{created->project_id, false, true, endpoints};
  SummarySink sink;
  const auto start = Clock::now();
  const auto built = vl::commands::build::build_context_pack(sink, request);
  const double wall = seconds_since(start);
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().text.c_str());
    return 1;
  }
  // A successful build can still have left items out. That would be less work in less time, so the
  // run fails before printing a figure.
  if (sink.unconverted > 0) {
    std::fprintf(stderr, "%d items could not be converted (%s): the timing does not measure a build\n",
                 sink.unconverted, sink.summary.c_str());
    return 1;
  }
  // Read before curl runs, because its requests go to the same server.
  const std::size_t requests = peers.server.request_count();
  auto between = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
  // The two parts add up to the whole: if processing starts at 0 s, web pages at 1.2 s and it ends
  // at 1.5 s, this prints 1.50, 1.20 and 0.30. Without web pages the cloud part is the whole and
  // the web part zero.
  std::printf("%s; processing %.2f s, of which cloud items %.2f s and web pages %.2f s\n", sink.summary.c_str(),
              between(sink.processing, sink.processed),
              between(sink.processing, sink.web_started.value_or(sink.processed)),
              between(sink.web_started.value_or(sink.processed), sink.processed));
  // The floor is the delay alone: 370 requests would give 370 × 0.02 = 7.40 s, with no transfer or
  // conversion counted.
  std::printf(
      "remote build: 200 items, %zu requests of %lld ms each: %.2f s; at most %d requests answered at once "
      "(limit %zu downloads per kind); one after another would need at least %.2f s; %u hardware threads\n",
      requests, static_cast<long long>(answer_delay.count()), wall, peers.most.load(),
      vl::commands::build::remote_downloads_in_flight,
      static_cast<double>(requests) * std::chrono::duration<double>(answer_delay).count(),
      std::thread::hardware_concurrency());

  // Moves the records out under the lock and leaves an empty list, so the next client starts from
  // nothing.
  auto take_arrivals = [&peers] {
    std::lock_guard lock(peers.arrivals_mutex);
    return std::exchange(peers.arrivals, {});
  };
  std::printf("longest pause between the build's requests: %s\n", longest_pause(take_arrivals()).c_str());
  peers.most = 0;
  const double curl8 = curl_fetch(peers.urls, root.path(), 8);
  // Reads the first curl run's peak and clears it in one step, before the one-at-a-time run adds
  // its own.
  const int curl8_most = peers.most.exchange(0);
  std::printf("longest pause between curl's requests: %s\n", longest_pause(take_arrivals()).c_str());
  const double curl1 = curl_fetch(peers.urls, root.path(), 1);
  std::printf("curl, the same %zu addresses: 8 at a time %.2f s (at most %d at once), one at a time %.2f s\n",
              peers.urls.size(), curl8, curl8_most, curl1);
  // Above 1 the build took longer than curl. A failed curl run prints 0.00.
  std::printf("build / curl with 8 at a time: %.2f\n", curl8 > 0 ? wall / curl8 : 0.0);
  return 0;
}
