// Listing 500 Gmail messages (ten label pages of 50) from a fake Gmail API on this machine whose
// metadata answers each take 20 ms: with five metadata requests in flight the listing needs about
// 100 rounds of 20 ms. Beside it, the same 500 metadata requests sent one at a time, and the floor
// 100 × 20 ms that five-at-a-time can reach.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "commands/google/gmail.hpp"
#include "fakes/fake_http_server.hpp"
#include "support/temp_files.hpp"
#include "utils/http.hpp"
#include "utils/secure_storage.hpp"
#include "utils/time.hpp"

namespace {

using namespace std::chrono_literals;
using vl::test::FakeHttpServer;
using Reply = FakeHttpServer::Reply;

constexpr int pages = 10;
constexpr int per_page = 50;
constexpr auto answer_delay = 20ms;
constexpr const char* root = "/gmail/v1/users/me";

// Appended piece by piece: "p" + std::to_string draws a false -Wrestrict from GCC 12 at -O3.
std::string message_id(int page, int k) {
  std::string id(1, 'p');
  id += std::to_string(page);
  id += 'm';
  id += std::to_string(k);
  return id;
}

// The fake service: ten pages chained by their tokens, and every message's metadata answer.
struct FakeMailbox {
  vl::test::TempDir home;
  FakeHttpServer server;
  vl::utils::RemoteEndpoints endpoints = vl::utils::production_endpoints();

  FakeMailbox() {
    ::setenv("APPDATA", home.path().c_str(), 1);
    if (!vl::utils::init_account_tables().ok()) std::abort();
    const auto expiry = vl::utils::rfc3339_utc(std::chrono::system_clock::now() + std::chrono::hours(24));
    if (!vl::utils::store_google_tokens("g1", "bench@gmail.example", "token", "refresh", expiry, {"openid"}).ok()) {
      std::abort();
    }
    endpoints.gmail = server.base_url();
    server.on("GET", std::string(root) + "/messages", [](const FakeHttpServer::Recorded& r) {
      int page = 0;
      if (const auto at = r.target.find("pageToken=page"); at != std::string::npos) {
        page = std::atoi(r.target.c_str() + at + 14);
      }
      std::string body = R"({"messages":[)";
      for (int k = 0; k < per_page; ++k) {
        if (k) body += ",";
        body += R"({"id":")" + message_id(page, k) + R"(","threadId":"t"})";
      }
      body += "]";
      if (page + 1 < pages) body += R"(,"nextPageToken":"page)" + std::to_string(page + 1) + "\"";
      return Reply{200, body + "}"};
    });
    for (int page = 0; page < pages; ++page) {
      for (int k = 0; k < per_page; ++k) {
        const std::string id = message_id(page, k);
        server.on("GET", std::string(root) + "/messages/" + id,
                  Reply{.status = 200,
                        .body = R"({"id":")" + id + R"(","threadId":"t","snippet":"s","internalDate":"1700000000000",)"
                                R"("labelIds":["INBOX"],"payload":{"headers":[{"name":"Subject","value":"Hello"},)"
                                R"({"name":"From","value":"a@example.com"}]}})",
                        .delay = answer_delay});
      }
    }
  }
};

FakeMailbox& mailbox() {
  static FakeMailbox box;
  return box;
}

void BM_ListFiveHundredMessages(benchmark::State& state) {
  auto& box = mailbox();
  for (auto _ : state) {
    std::optional<std::string> token;
    std::size_t listed = 0;
    do {
      auto page = vl::commands::list_gmail_message_page(box.endpoints, "g1", "INBOX", token, std::nullopt, std::nullopt);
      if (!page.ok()) {
        state.SkipWithError(page.error().text.c_str());
        return;
      }
      listed += page->messages.size();
      token = page->next_page_token;
    } while (token);
    if (listed != pages * per_page) state.SkipWithError("not every message was listed");
  }
  const double floor_ms = (pages * per_page / 5) * std::chrono::duration<double, std::milli>(answer_delay).count();
  state.counters["floor_ms"] = floor_ms;
}
BENCHMARK(BM_ListFiveHundredMessages)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The peer figure: the same metadata requests one after another on the same client.
void BM_MetadataOneAtATime(benchmark::State& state) {
  auto& box = mailbox();
  for (auto _ : state) {
    for (int page = 0; page < pages; ++page) {
      for (int k = 0; k < per_page; ++k) {
        auto outcome = vl::utils::http::perform(
            {vl::utils::http::Method::get,
             box.endpoints.gmail + root + "/messages/" + message_id(page, k) + "?format=metadata",
             {{"Authorization", "Bearer token"}},
             {}},
            {});
        benchmark::DoNotOptimize(outcome);
      }
    }
  }
}
BENCHMARK(BM_MetadataOneAtATime)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
