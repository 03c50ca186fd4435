// Mail bodies to Markdown on 10 MB of Outlook-style HTML mail (conditional comments, MSO style
// blocks, nested layout tables, quoted replies, tracking pixels), the clean-up alone beside it,
// and the HTML converter's renderer on the same text for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "varnelith_core/email/email.hpp"
#include "varnelith_core/html/html.hpp"

namespace {

// Generates synthetic mails that differ only in their running number and times the conversions on
// them. The same generator feeds two corpora: a vector of separate mails, built once and shared by
// the per-message benchmarks, and one joined string for the single-body case. Since the
// per-message loops walk the same vector and report the same input byte count, their throughputs
// can be compared directly.
std::string make_mail(int k) {
  std::string s =
      "<html xmlns:v=\"urn:schemas-microsoft-com:vml\"><head><meta charset=\"utf-8\"><style type=\"text/css\">\n"
      "v\\:* {behavior:url(#default#VML);}\no\\:* {behavior:url(#default#VML);}\n"
      "p.MsoNormal, li.MsoNormal {mso-style-priority:99; margin:0cm; font-size:11.0pt; mso-fareast-language:EN-US;}\n"
      "span.EmailStyle17 {mso-style-type:personal-compose;}\n.MsoChpDefault {mso-style-type:export-only;}\n"
      "</style><!--[if gte mso 9]><xml><o:shapedefaults v:ext=\"edit\" spidmax=\"1026\" /></xml><![endif]-->"
      "</head><body lang=\"EN-GB\"><div class=\"WordSection1\">";
  for (int p = 0; p < 8; ++p) {
    // The running number k appears twice in each of the eight paragraphs and once each in the
    // table and the image address, 18 times in all, so mail 10 is 18 bytes longer than mail 9.
    s += "<p class=\"MsoNormal\">Hello team, paragraph " + std::to_string(p) +
         " of message " + std::to_string(k) +
         " with <b>bold</b>, <i>italic</i>, a <a href=\"https://example.com/doc/" + std::to_string(k) +
         "\">shared document</a> and &amp; some ordinary words that fill the line.<o:p></o:p></p>";
  }
  s += "<table role=\"presentation\" width=\"100%\"><tr><td><table><tr><td>Name</td><td>Value</td></tr>"
       "<tr><td>Alpha</td><td>" + std::to_string(k) + "</td></tr></table></td></tr></table>";
  s += "<ul><li>First point</li><li>Second <em>point</em></li></ul>";
  s += "<img src=\"https://t.example.com/open.gif?id=" + std::to_string(k) + "\" width=\"1\" height=\"1\">";
  s += "<div class=\"gmail_quote\"><div>On Monday someone wrote:</div><blockquote><p>Earlier text of the "
       "thread, quoted.</p><p>Second quoted line.</p></blockquote></div>";
  s += "</div></body></html>";
  return s;
}

std::string make_corpus(std::size_t min_bytes) {
  std::string corpus;
  std::vector<std::string> mails;
  // The size is tested before a mail is added, so the corpus always ends on a whole mail and
  // overshoots min_bytes by less than one mail. The result is many complete html documents in a
  // row inside one string.
  for (int k = 0; corpus.size() < min_bytes; ++k) {
    mails.push_back(make_mail(k));
    corpus += mails.back();
  }
  return corpus;
}

// One body per message: the corpus as separate mails of about 4 KB each.
const std::vector<std::string>& mails() {
  // The lambda runs on the first call only; the vector then lives until the program ends, so the
  // returned reference stays valid and later benchmarks reuse the same mails.
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    std::size_t total = 0;
    for (int k = 0; total < (10u << 20); ++k) {
      out.push_back(make_mail(k));
      total += out.back().size();
    }
    return out;
  }();
  return all;
}

std::int64_t total_bytes() {
  std::int64_t n = 0;
  for (const auto& m : mails()) n += static_cast<std::int64_t>(m.size());
  return n;
}

void BM_RenderMessageBody(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& mail : mails()) {
      auto markdown = vl::core::render_message_body(mail);
      benchmark::DoNotOptimize(markdown);
    }
  }
  // Throughput is counted in HTML bytes read, not in Markdown bytes produced, and the sum is taken
  // after the timed loop.
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_RenderMessageBody)->Unit(benchmark::kMillisecond);

void BM_CleanEmailHtml(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& mail : mails()) {
      auto cleaned = vl::core::clean_email_html(mail);
      benchmark::DoNotOptimize(cleaned);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_CleanEmailHtml)->Unit(benchmark::kMillisecond);

// The HTML converter's parse and render of the same mails.
void BM_HtmlConverterSameMail(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& mail : mails()) {
      auto markdown = vl::core::html_to_markdown_text(mail);
      benchmark::DoNotOptimize(markdown);
    }
  }
  state.SetBytesProcessed(state.iterations() * total_bytes());
}
BENCHMARK(BM_HtmlConverterSameMail)->Unit(benchmark::kMillisecond);

// One 10 MB body: a single huge message.
void BM_RenderOneHugeBody(benchmark::State& state) {
  const std::string corpus = make_corpus(10u << 20);
  for (auto _ : state) {
    auto markdown = vl::core::render_message_body(corpus);
    benchmark::DoNotOptimize(markdown);
  }
  // Uses the real corpus size, which can be slightly above the 10,485,760 bytes asked for.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(corpus.size()));
}
BENCHMARK(BM_RenderOneHugeBody)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
