// The listener's pages. The logo and the style are constants of the product's look.
#include "commands/accounts/oauth_callback_pages.hpp"

#include <fmt/format.h>

#include "utils/text.hpp"

namespace vl::commands {
namespace {

// The product's mark, 217 by 32 units, white shapes; lines end in CR LF as in the source artwork.
constexpr std::string_view logo_svg =
    "<svg width=\"217\" height=\"32\" viewBox=\"0 0 217 32\" fill=\"none\" xmlns=\"http://www.w3.org/2000/svg\">\r\n"
    "<path d=\"M0 2h6l6 20 6-20h6l-9 28h-6z\" fill=\"white\"/>\r\n"
    "<path d=\"M28 30l9-28h6l9 28h-6l-2-6h-9l-2 6zm9-11h6l-3-10z\" fill=\"white\"/>\r\n"
    "<path d=\"M56 2h11c6 0 9 3 9 8 0 4-2 6-5 7l6 13h-6l-5-12h-5v12h-5zm5 5v7h6c2 0 4-1 4-3.5S69 7 67 7z\" "
    "fill=\"white\"/>\r\n"
    "<path d=\"M82 2h5l12 18V2h5v28h-5L87 12v18h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M110 2h17v5h-12v6h11v5h-11v7h12v5h-17z\" fill=\"white\"/>\r\n"
    "<path d=\"M132 2h5v23h12v5h-17z\" fill=\"white\"/>\r\n"
    "<path d=\"M153 2h5v28h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M162 2h20v5h-7.5v23h-5V7H162z\" fill=\"white\"/>\r\n"
    "<path d=\"M186 2h5v11h10V2h5v28h-5V18h-10v12h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M210 26h5v4h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M210 20h5v4h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M210 14h5v4h-5z\" fill=\"white\"/>\r\n"
    "<path d=\"M210 8h5v4h-5z\" fill=\"white\"/>\r\n"
    "</svg>";

// Both pages place these rules first in their style element. The text is passed to fmt as an
// argument, so its braces stay single; inside a format string they would have to be doubled. The
// body::before shade is a fixed layer at z-index 0, and main needs its z-index of 1 to stay above
// it.
constexpr std::string_view shared_style =
    "html{font-size:16px}*,*::before,*::after{box-sizing:border-box}"
    "body{margin:0;min-height:100vh;background:#181719;color:rgba(255,255,255,0.82);"
    "font-family:system-ui,-apple-system,\"Segoe UI\",Roboto,sans-serif;line-height:1.55}"
    "body::before{content:\"\";position:fixed;inset:0;pointer-events:none;z-index:0;"
    "background:radial-gradient(ellipse 80% 60% at 50% 38%,transparent,rgba(0,0,0,0.2))}"
    "main{position:relative;z-index:1;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "padding:2rem 1.25rem}"
    ".card{width:100%;max-width:420px;padding:2.25rem 1.75rem 2rem;background:rgba(255,255,255,0.04);"
    "border:1px solid rgba(255,255,255,0.12);border-radius:12px;text-align:center;"
    "box-shadow:0 24px 64px rgba(0,0,0,0.45),0 0 0 1px rgba(74,55,178,0.35),inset 0 1px 0 rgba(255,255,255,0.06)}"
    ".logo{display:block;width:9.5rem;height:auto;margin:0 auto 1.75rem}"
    "h1{color:#fff;font-weight:700;letter-spacing:-0.02em;font-size:1.375rem;margin:0 0 1rem;line-height:1.25}";

// Used by the result page only; the relay page adds its own #status rule instead. The detail can
// hold a long run without spaces, and overflow-wrap:anywhere lets it break inside the card.
constexpr std::string_view result_style =
    ".callback-body{color:rgba(255,255,255,0.65);font-size:0.9375rem;margin:0 auto;max-width:26rem}"
    ".callback-detail{color:rgba(255,255,255,0.55);font-size:0.8125rem;margin:1rem auto 0;line-height:1.5;"
    "overflow-wrap:anywhere;max-width:26rem}"
    ".cta{display:inline-block;margin-top:1.5rem;padding:0.75rem 1.35rem;background:rgba(255,255,255,0.1);"
    "border:1px solid rgba(255,255,255,0.18);border-radius:10px;color:#fff;font-weight:600;font-size:0.9375rem;"
    "text-decoration:none;letter-spacing:-0.01em}"
    ".cta:hover{background:rgba(255,255,255,0.14);border-color:rgba(255,255,255,0.26)}.cta:active{opacity:0.92}";

// Matches "<svg " with its trailing space, which occurs once in the logo, so the closing tag is
// left alone. `extra` follows the class's closing quote directly and must therefore be empty or
// begin with a space: " aria-hidden=\"true\"" gives <svg class="logo" aria-hidden="true"
// width="217" and so on.
std::string logo_with_class(std::string_view extra) {
  return text::replace_all(logo_svg, "<svg ", fmt::format("<svg class=\"logo\"{} ", extra));
}

// Builds the result in one pass, so the ampersand of an entity just written is not escaped again:
// a<b&c becomes a&lt;b&amp;c. Bytes of multi-byte UTF-8 characters match no case and pass through
// whole. Apostrophes are kept too, which fits the element text this goes into but would not do for
// a single-quoted attribute.
std::string escape_detail(std::string_view detail) {
  std::string out;
  for (const char c : detail) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The views point at string literals, so they stay valid after texts_of returns. A field filled
// from a temporary string would dangle.
struct PageTexts {
  std::string_view title;
  std::string_view heading;
  std::string_view message;
};

PageTexts texts_of(OAuthResultPage page) {
  switch (page) {
    case OAuthResultPage::connected:
      return {"Authorization successful", "Account connected", "You can close this window and return to Varnelith."};
    case OAuthResultPage::completing:
      return {"Authorization received", "Completing sign-in",
              "Varnelith is completing the connection of your account. You can close this window and return to "
              "Varnelith."};
    case OAuthResultPage::failed:
      return {"Authorization failed", "Connection failed",
              "Something went wrong while connecting your account. You can close this window and try again from "
              "Varnelith."};
  }
  // Reached only for a value outside the enumerators; the page then renders with an empty title,
  // heading and message.
  return {};
}

}  // namespace

std::string render_oauth_result_page(OAuthResultPage page, std::optional<std::string_view> detail) {
  const PageTexts t = texts_of(page);
  // A detail given with any page but `failed` is dropped. The test is for presence, not length, so
  // an empty detail on a failure still yields an empty paragraph, while a missing one leaves just
  // a blank line in the markup.
  const std::string detail_line =
      page == OAuthResultPage::failed && detail
          ? fmt::format("<p class=\"callback-detail\" role=\"note\">{}</p>", escape_detail(*detail))
          : std::string();
  // The arguments must keep the order of the placeholders: title, both styles, logo, heading,
  // message, detail. fmt does not parse inserted text again, so braces in the styles or in a
  // detail come out as they are.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>{}</title>\n"
      "<style>{}{}</style>\n</head>\n<body>\n<main>\n<div class=\"card\" aria-labelledby=\"oauth-title\">\n"
      "{}\n<h1 id=\"oauth-title\">{}</h1>\n<p class=\"callback-body\">{}</p>\n{}\n"
      "<a class=\"cta\" href=\"varnelith://auth\">Return to Varnelith</a>\n</div>\n</main>\n</body>\n</html>\n",
      t.title, shared_style, result_style, logo_with_class(""), t.heading, t.message, detail_line);
}

// A browser does not send the address fragment to the server, so the page's script has to read it
// and post it back as JSON. A non-empty fragment wins over the query: "#code=a&state=b" posts
// {"code":"a","state":"b"}, and of a repeated name the last value stays. fetch rejects on network
// failures but not on an HTTP error status, hence the separate response.ok test. `origin` lands
// inside a single-quoted script string and must have no trailing slash, because the path after it
// starts with one. Doubled braces come out single.
std::string render_oauth_relay_page(std::string_view origin) {
  // The origin is this listener's own address, made by the program, never outside text.
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>Varnelith</title>\n"
      "<style>{}#status{{color:rgba(255,255,255,0.65);font-size:0.9375rem;margin:0;line-height:1.55;"
      "min-height:1.55em}}</style>\n</head>\n<body>\n<main>\n<div class=\"card\">\n{}\n"
      "<h1>Signing you in\u2026</h1>\n<p id=\"status\">Completing sign-in\u2026</p>\n</div>\n</main>\n<script>\n"
      "(function () {{\n"
      "  var status = document.getElementById('status');\n"
      "  var fragment = window.location.hash ? window.location.hash.substring(1) : '';\n"
      "  var query = window.location.search ? window.location.search.substring(1) : '';\n"
      "  var params = new URLSearchParams(fragment !== '' ? fragment : query);\n"
      "  var payload = {{}};\n"
      "  params.forEach(function (value, key) {{ payload[key] = value; }});\n"
      "  fetch('{}/supabase/callback/complete', {{\n"
      "    method: 'POST',\n"
      "    headers: {{ 'Content-Type': 'application/json' }},\n"
      "    body: JSON.stringify(payload)\n"
      "  }}).then(function (response) {{\n"
      "    status.textContent = response.ok ? 'You can close this window.' : 'Sign-in failed.';\n"
      "  }}).catch(function (error) {{\n"
      "    status.textContent = 'Error: ' + (error && error.message ? error.message : String(error));\n"
      "  }});\n"
      "}})();\n"
      "</script>\n</body>\n</html>\n",
      shared_style, logo_with_class(" aria-hidden=\"true\""), origin);
}

// Content-Length must count bytes, which body.size() does; the relay page's "…" counts as three in
// UTF-8. The reason is copied into the status line as given, so it must contain no line break.
std::string format_http_html_response(std::uint16_t status, std::string_view reason, std::string_view body) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
      status, reason, body.size(), body);
}

}  // namespace vl::commands
