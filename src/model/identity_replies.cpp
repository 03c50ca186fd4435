// Reading the identity answers without echoing their values.
#include "model/identity_replies.hpp"

namespace vl::model {

std::string without_quoted_values(std::string_view message) {
  constexpr std::string_view marker = "string \"";
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const auto at = message.find(marker, pos);
    if (at == std::string_view::npos) break;
    // The marker is eight characters long, so taking off two drops the blank and the opening
    // quote: `string "abc", x` comes out as `string, x`.
    out.append(message.substr(pos, at + marker.size() - 2 - pos));  // keeps "string"
    std::size_t k = at + marker.size();
    while (k < message.size() && message[k] != '"') k += message[k] == '\\' ? 2 : 1;
    // Stepping over an escape can carry k past the end; an unclosed value then drops the rest of
    // the message.
    pos = k < message.size() ? k + 1 : message.size();
  }
  out.append(message.substr(pos));
  return out;
}

}  // namespace vl::model
