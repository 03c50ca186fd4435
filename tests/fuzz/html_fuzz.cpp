// libFuzzer target: HTML on arbitrary bytes. Flattening never adds bytes and leaves a document
// that is not too deep as it is; parsing and rendering never crash nor overflow the stack.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "varnelith_core/html/html.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string flat = vl::core::flatten_html_nesting(text, 4);
  if (flat.size() > text.size()) std::abort();
  if (vl::core::flatten_html_nesting(text, size + 1) != text) std::abort();
  (void)vl::core::html_to_markdown_text(text);
  return 0;
}
