// A fetched web source made into Markdown by what it is: a page through the HTML renderer, and
// text, PDF, DOCX and EPUB through their own converters, in a worker process as local files are.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "json/result.hpp"
#include "varnelith_core/fetch/web_page.hpp"

namespace vl::core {

// The body's Markdown, not trimmed; a page may give the empty text. Failures: "the address gives
// {media type}, which is no web page, PDF, DOCX, EPUB or text", the converter's own reason for a
// document it cannot read, "no text was found in the {PDF|DOCX|EPUB|text}", and the temporary
// file's texts. A set `cancel` stops a conversion under way.
Result<std::string> web_page_markdown(const WebPageFetch& page, const std::atomic<bool>* cancel);

}  // namespace vl::core
