// The pages the loopback listener shows in the browser after a sign-in comes back: the result page
// and the hosted sign-in's relay page, and the HTTP framing of a page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vl::commands {

enum class OAuthResultPage {
  connected,   // the hosted sign-in handed over its code
  completing,  // the Microsoft callback: the state check and the code exchange are still to come
  failed,
};

// The page; `detail` (failure only) is HTML-escaped, the fixed texts are not.
std::string render_oauth_result_page(OAuthResultPage page, std::optional<std::string_view> detail = std::nullopt);

// The relay page: reads the sign-in's answer from the address fragment (or the query) and posts it
// to "/supabase/callback/complete" of the listener at `origin` ("http://127.0.0.1:1420").
std::string render_oauth_relay_page(std::string_view origin);

// "HTTP/1.1 {status} {reason}" with a UTF-8 HTML content type, the body's length, Connection: close.
std::string format_http_html_response(std::uint16_t status, std::string_view reason, std::string_view body);

}  // namespace vl::commands
