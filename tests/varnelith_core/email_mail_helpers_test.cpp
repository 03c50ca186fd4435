// Gmail payloads and Microsoft Graph records to bodies, headers, attachments and the program's
// records.
#include <gtest/gtest.h>

#include <string>

#include "json/record.hpp"
#include "utils/base64.hpp"
#include "utils/text.hpp"
#include "varnelith_core/email/email.hpp"
#include "varnelith_core/email/mail_helpers.hpp"

namespace core = vl::core;

namespace {

// "Hello" and "<p>Hi</p>" in URL-safe base64.
constexpr const char* plain_data = "SGVsbG8=";
// The '-' at two places stands where the standard alphabet has '+', so this value only decodes if
// the URL-safe alphabet is accepted. Its twelve symbols hold exactly nine bytes and need no
// padding.
constexpr const char* html_data = "PHA-SGk8L3A-";

// Reads a payload from JSON. A parse error is recorded as a failure but does not stop the test:
// the caller goes on with an empty payload, so later checks in that test may fail as a
// consequence.
core::GmailPayload payload(std::string_view json) {
  auto read = vl::json::read_text<core::GmailPayload>(json);
  EXPECT_TRUE(read.ok()) << json << (read.ok() ? "" : read.error().text);
  return read.ok() ? *read : core::GmailPayload{};
}

// Returns the text alone. Tests that care whether a body was present but unreadable call the
// decoder directly and look at undecodable.
std::string body_text(const core::GmailPayload& p) { return core::decode_gmail_message_body(&p).text; }

TEST(DecodeGmailMessageBody, Choices) {
  const std::string alt = std::string(R"({"mimeType":"multipart/alternative","parts":[
      {"filename":"","mimeType":"text/plain","body":{"data":")") + plain_data + R"("}},
      {"filename":"","mimeType":"text/html","body":{"data":")" + html_data + R"("}}]})";
  // A null payload is accepted and counts as having no body, which is different from a body that
  // could not be decoded.
  EXPECT_EQ(core::decode_gmail_message_body(nullptr).text, "");
  EXPECT_FALSE(core::decode_gmail_message_body(nullptr).undecodable);
  auto p = payload(alt);
  EXPECT_EQ(body_text(p), "<p>Hi</p>");

  // Googletest allows one stderr capture at a time, so each capture has to be ended by
  // GetCapturedStderr before the next one starts.
  testing::internal::CaptureStderr();
  p = payload(std::string(R"({"parts":[{"filename":"","mimeType":"text/plain","body":{"data":")") + plain_data +
              R"("}},{"filename":"","mimeType":"text/html","body":{"data":"***"}}]})");
  // The HTML part would win, but "***" is not base64, so the plain part is used. Since some text
  // was found, the message is not marked undecodable, and the failure shows only in the log, where
  // len counts the encoded characters.
  const core::GmailMessageBody fallback = core::decode_gmail_message_body(&p);
  EXPECT_EQ(fallback.text, "Hello");
  EXPECT_FALSE(fallback.undecodable);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERROR] [gmail] Failed to decode base64 HTML data: len=3, mimeType=text/html\n");

  // The outer part carries an attachment id, so it is no body even though its data is readable
  // HTML. The part nested inside it is not searched either, otherwise "<p>Hi</p>" would come back.
  p = payload(std::string(R"({"parts":[{"filename":"a.html","mimeType":"text/html","body":{"attachmentId":"x","data":")") +
              html_data + R"("},"parts":[{"filename":"","mimeType":"text/html","body":{"data":")" + html_data +
              R"("}}]}]})");
  EXPECT_EQ(body_text(p), "");

  // Without a parts list the body is read from the payload itself.
  p = payload(std::string(R"({"mimeType":"text/plain","body":{"data":")") + plain_data + R"("}})");
  EXPECT_EQ(body_text(p), "Hello");
  p = payload(R"({"mimeType":"text/plain","body":{"data":"PD8+"}})");  // "<?>" needs the standard alphabet
  EXPECT_EQ(body_text(p), "<?>");
  // MIME types are compared with case here: the data would decode, but "TEXT/HTML" is not taken as
  // HTML and the result is empty.
  p = payload(std::string(R"({"mimeType":"TEXT/HTML","body":{"data":")") + html_data + R"("}})");
  EXPECT_EQ(body_text(p), "");
}

// A body that is there but cannot be read is told apart from no body, so the document can say so.
TEST(DecodeGmailMessageBody, UndecodableBodiesAreMarked) {
  testing::internal::CaptureStderr();
  auto p = payload(R"({"mimeType":"text/plain","body":{"data":"S"}})");  // one symbol holds no byte
  auto body = core::decode_gmail_message_body(&p);
  EXPECT_EQ(body.text, "");
  EXPECT_TRUE(body.undecodable);
  // The message names the root body, unlike the one for a nested part, so the log shows which path
  // failed.
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[ERROR] [gmail] Failed to decode root base64 plaintext data: len=1, mimeType=text/plain\n");

  // Here both alternatives fail, so there is nothing to fall back on and the mark must be set.
  testing::internal::CaptureStderr();
  p = payload(R"({"parts":[{"filename":"","mimeType":"text/plain","body":{"data":"*"}},
                           {"filename":"","mimeType":"text/html","body":{"data":"**"}}]})");
  body = core::decode_gmail_message_body(&p);
  EXPECT_EQ(body.text, "");
  EXPECT_TRUE(body.undecodable);
  // The log text is not checked, but the call is needed to end the capture.
  testing::internal::GetCapturedStderr();

  p = payload(R"({"parts":[{"filename":"","mimeType":"image/png","body":{"data":"iVBO"}}]})");
  EXPECT_FALSE(core::decode_gmail_message_body(&p).undecodable);  // no text part: no body, nothing lost
}

// The part's bytes as Gmail hands them over (transfer encoding already undone), in the charset its
// own Content-Type names.
struct CharsetCase {
  // The fields are views of string literals, which live as long as the program, so the table owns
  // nothing. The bytes may be invalid UTF-8 on purpose.
  std::string_view name;
  std::string_view bytes;
  std::string_view content_type;  // "" for a part without headers
  std::string_view expected;
};
// Three rules show in the rows. A latin-1 label is read as windows-1252, so bytes 0x93 and 0x94
// become curly quotes and not control characters. With a missing or unknown charset, valid UTF-8
// is kept and anything else is read as single bytes, so 0xEF gives U+00EF. An option after "//" in
// a label must not take effect: with "utf-8//IGNORE" the byte 0xE9 still yields a letter and is
// not dropped.
const CharsetCase charset_cases[] = {
    {"latin-1", "Caf\xE9 \xE0 midi", "text/plain; charset=ISO-8859-1", "Caf\u00e9 \u00e0 midi"},
    {"latin-1 label, C1 quotes", "\x93quoted\x94", "text/plain; charset=\"iso-8859-1\"", "\u201cquoted\u201d"},
    {"windows-1252", "price \x80 5 \x96 ok", "text/plain; charset=windows-1252", "price \u20ac 5 \u2013 ok"},
    {"iso-2022-jp", "\x1b$B$3$s$K$A$O\x1b(B", "text/plain; charset=ISO-2022-JP", "\u3053\u3093\u306b\u3061\u306f"},
    {"no charset, not utf-8", "na\xEFve", "text/plain", "na\u00efve"},
    {"no headers, not utf-8", "na\xEFve", "", "na\u00efve"},
    {"unknown charset, utf-8 bytes", "\xC3\xA9t\xC3\xA9", "text/plain; charset=x-unknown-set", "\u00e9t\u00e9"},
    {"unknown charset, legacy bytes", "\xE9t\xE9", "text/plain; charset=x-unknown-set", "\u00e9t\u00e9"},
    {"utf-8 declared", "\xE2\x82\xAC", "text/plain; charset=UTF-8", "\u20ac"},
    {"quoted-printable part, already undone", "a=b \xE9", "text/plain; charset=iso-8859-1", "a=b \u00e9"},
    {"iconv option in the label", "\xE9", "text/plain; charset=\"utf-8//IGNORE\"", "\u00e9"},
};

TEST(DecodeGmailMessageBody, ReadsEachPartInItsCharset) {
  for (const auto& c : charset_cases) {
    // Each row is checked twice below, and the trace adds its name to either failure.
    SCOPED_TRACE(c.name);
    const std::string data =
        vl::utils::base64_encode(c.bytes, vl::utils::Base64Alphabet::url_safe);
    std::string headers;
    if (!c.content_type.empty()) {
      // The transfer encoding is named although the data no longer has it, because Gmail leaves
      // the header in place after undoing it. The lower-case "content-type" needs a lookup that
      // ignores case. Quotes in the value are escaped, since it is placed inside a JSON string.
      headers = std::string(R"(,"headers":[{"name":"Content-Transfer-Encoding","value":"quoted-printable"},)") +
                R"({"name":"content-type","value":")" + vl::text::replace_all(c.content_type, "\"", "\\\"") + R"("}])";
    }
    // The same part is tried inside a multipart and then as the root, because both ways to a body
    // have to honour the charset.
    auto nested = payload(R"({"mimeType":"multipart/alternative","parts":[{"filename":"","mimeType":"text/plain")" +
                          headers + R"(,"body":{"data":")" + data + R"("}}]})");
    EXPECT_EQ(body_text(nested), c.expected);
    auto root = payload(R"({"mimeType":"text/plain")" + headers + R"(,"body":{"data":")" + data + R"("}})");
    EXPECT_EQ(body_text(root), c.expected);
  }
}

TEST(DecodeGmailMessageBody, TakesBase64WithoutPadding) {
  // The texts have 5, 4, 3 and 13 bytes, which encode with one, two, no and two '=' signs, so
  // every possible padding length is covered.
  for (const std::string_view text : {"Hello", "Hell", "Hel", "<p>Caf\xC3\xA9?</p>"}) {
    SCOPED_TRACE(text);
    std::string data = vl::utils::base64_encode(text, vl::utils::Base64Alphabet::url_safe);
    while (!data.empty() && data.back() == '=') data.pop_back();
    auto p = payload(R"({"mimeType":"text/html","body":{"data":")" + data + R"("}})");
    EXPECT_EQ(body_text(p), text);
  }
  // Padding that is there must be whole.
  testing::internal::CaptureStderr();
  auto p = payload(R"({"mimeType":"text/plain","body":{"data":"SGVsbG8=="}})");
  // Seven symbols need a single '=' to fill the last group of four. With two the length is nine,
  // and the data is refused and marked, not cut to fit.
  EXPECT_TRUE(core::decode_gmail_message_body(&p).undecodable);
  testing::internal::GetCapturedStderr();
}

// A Gmail part holding `text` in URL-safe base64; `extra` adds members such as an attachment id.
std::string text_part(std::string_view mime_type, std::string_view text, std::string_view extra = "") {
  // The extra text goes unescaped into the body object right after data, so it has to start with a
  // comma, as in ,"attachmentId":"img". The text itself may hold quotes or markup, because it is
  // encoded first.
  return std::string(R"({"filename":"","mimeType":")") + std::string(mime_type) + R"(","body":{"data":")" +
         vl::utils::base64_encode(text, vl::utils::Base64Alphabet::url_safe) + "\"" + std::string(extra) + "}}";
}
// Each part must already be a complete JSON object. The result is one as well, so containers can
// be nested in each other.
std::string container(std::string_view mime_type, std::initializer_list<std::string> parts) {
  std::vector<std::string> list(parts);
  return std::string(R"({"filename":"","mimeType":")") + std::string(mime_type) + R"(","parts":[)" +
         vl::text::join(list, ",") + "]}";
}

// Text that follows an inline attachment, as Apple Mail and list servers send it: every inline
// part is the body, in order; each alternative gives its HTML; attachments are no body.
TEST(DecodeGmailMessageBody, KeepsEveryInlinePartOfAMixedMessage) {
  // The parts cover each case of the walk: plain text, an alternative that must give only its
  // HTML, attachments between the texts, a related group, and an HTML page that is excluded by
  // nothing but its attachment id.
  const std::string mixed = container(
      "multipart/mixed",
      {text_part("text/plain", "first plain"),
       container("multipart/alternative", {text_part("text/plain", "alt plain"), text_part("text/html", "<p>alt html</p>")}),
       text_part("image/png", "png", R"(,"attachmentId":"img")"),
       container("multipart/related", {text_part("text/html", "<div>related <b>html</b></div>"),
                                       text_part("image/gif", "gif", R"(,"attachmentId":"gif")")}),
       text_part("text/html", "<p>attached page</p>", R"(,"attachmentId":"page")"),
       text_part("text/plain", "last <plain> & done")});
  auto p = payload(mixed);
  const std::string text = body_text(p);
  // Once one part is HTML the whole body is rendered as HTML, yet "<plain> &" has to come out as
  // written. The plain parts must therefore be joined in a form that rendering turns back into the
  // same characters.
  EXPECT_EQ(vl::core::render_message_body(text),
            "first plain\n\nalt html\n\nrelated **html**\n\nlast <plain> & done");
  // These look at the body before rendering, so the texts were left out when it was put together
  // and not merely hidden later.
  EXPECT_EQ(text.find("alt plain"), std::string::npos);
  EXPECT_EQ(text.find("attached page"), std::string::npos);

  // Plain parts alone stay plain text, parted by an empty line.
  p = payload(container("multipart/mixed", {text_part("text/plain", "one\nline two"), text_part("text/plain", "three")}));
  EXPECT_EQ(body_text(p), "one\nline two\n\nthree");
  // An alternative whose HTML does not decode still gives its plain part, beside the other parts.
  testing::internal::CaptureStderr();
  // The choice between HTML and plain is made within each alternative. The broken HTML affects
  // only its own group, and "tail" follows as usual.
  p = payload(container("multipart/related",
                        {container("multipart/alternative",
                                   {text_part("text/plain", "fallback"),
                                    R"({"filename":"","mimeType":"text/html","body":{"data":"***"}})"}),
                         text_part("text/plain", "tail")}));
  EXPECT_EQ(body_text(p), "fallback\n\ntail");
  testing::internal::GetCapturedStderr();
}

TEST(GmailHeadersAndAttachments, LookupAndWalk) {
  // Names differ in case from the lookups on purpose, and "To" occurs twice: the first entry wins.
  // A name that is absent gives nullopt, not an empty string.
  const std::vector<core::GmailHeader> headers = {{"FROM", "a"}, {"To", "first"}, {"to", "second"}};
  EXPECT_EQ(core::find_gmail_header(headers, "From"), "a");
  EXPECT_EQ(core::find_gmail_header(headers, "To"), "first");
  EXPECT_EQ(core::find_gmail_header(headers, "Cc"), std::nullopt);

  // The first part is an attachment that contains another one, and deep.pdf lies two containers
  // down. Unlike the search for a body, this walk goes into attachments too, and it lists a parent
  // before its children.
  const auto p = payload(R"({"parts":[
      {"filename":"a.bin","body":{"attachmentId":"A","size":3},"parts":[{"filename":"in","mimeType":"x/y","body":{"attachmentId":"B"}}]},
      {"filename":"","mimeType":"multipart/mixed","parts":[{"filename":"","parts":[{"filename":"deep.pdf","mimeType":"application/pdf","body":{"attachmentId":"C","size":9}}]}]}]})");
  const auto attachments = core::collect_gmail_attachments(p.parts);
  // This has to be an assertion that ends the test, because the next lines index the vector.
  ASSERT_EQ(attachments.size(), 3u);
  // A part without a MIME type gets the generic binary type. A missing size stays nullopt, as in
  // the second entry, so it cannot be mistaken for an empty file.
  EXPECT_EQ(attachments[0], (vl::model::AttachmentInfo{"A", "a.bin", "application/octet-stream", 3}));
  EXPECT_EQ(attachments[1], (vl::model::AttachmentInfo{"B", "in", "x/y", std::nullopt}));
  EXPECT_EQ(attachments[2], (vl::model::AttachmentInfo{"C", "deep.pdf", "application/pdf", 9}));
  EXPECT_TRUE(core::collect_gmail_attachments(std::nullopt).empty());
}

TEST(GraphHelpers, BodiesAndAddresses) {
  // The content type is matched without regard to case, and the break between two paragraphs
  // shrinks to one space. References are not decoded at this step, so "a&amp;b" passes through
  // unchanged.
  EXPECT_EQ(core::graph_body_to_text({"HTML", "<p>Hello</p>\n<p>world</p>"}), "Hello world");
  EXPECT_EQ(core::graph_body_to_text({"text", "  Hi \n"}), "Hi");
  EXPECT_EQ(core::graph_body_to_text({"html", "a&amp;b"}), "a&amp;b");
  EXPECT_EQ(core::graph_body_to_text({}), "");

  EXPECT_EQ(core::format_email_address(core::GraphEmailAddress{"Al", "al@x"}), "Al <al@x>");
  // A name of blanks counts as no name, so the address stands alone without angle brackets. With
  // neither name nor address the result is nullopt.
  EXPECT_EQ(core::format_email_address(core::GraphEmailAddress{"   ", "al@x"}), "al@x");
  EXPECT_EQ(core::format_email_address(core::GraphEmailAddress{}), std::nullopt);
  EXPECT_EQ(core::format_email_address(std::nullopt), std::nullopt);
  // The first entry formats to nothing and is skipped, so no stray separator appears before "B".
  const std::vector<core::GraphFromWrapper> two = {{core::GraphEmailAddress{}}, {core::GraphEmailAddress{"B", {}}}};
  EXPECT_EQ(core::join_email_addresses(two), "B");
  EXPECT_EQ(core::join_email_addresses(std::vector<core::GraphFromWrapper>{}), std::nullopt);
  EXPECT_EQ(core::join_email_addresses(std::nullopt), std::nullopt);
}

TEST(GraphHelpers, MessageMappings) {
  core::GraphMessageListItem item{"m1", "c1", "S", "prev", "2024-03-01T10:00:00Z", {}};
  auto summary = core::graph_list_item_to_summary(item, "folder");
  // Milliseconds since 1970 in UTC: 10:00 on 1 March 2024 is 1709287200 seconds, times 1000.
  EXPECT_EQ(summary.internal_date, 1709287200000);
  EXPECT_EQ(summary.label_ids, std::vector<std::string>{"folder"});
  EXPECT_EQ(summary.to, std::nullopt);
  // 12:00 at +02:00 is again 10:00 UTC. The fraction .1239 gives 123 ms, so digits past the third
  // are cut off and not rounded.
  item.received_date_time = "2024-03-01T12:00:00.1239+02:00";
  EXPECT_EQ(core::graph_list_item_to_summary(item, "").internal_date, 1709287200123);
  // A date that cannot be parsed leaves internal_date unset, but the original text is still handed
  // on for display.
  item.received_date_time = "yesterday";
  summary = core::graph_list_item_to_summary(item, "");
  EXPECT_EQ(summary.internal_date, std::nullopt);
  EXPECT_EQ(summary.date, "yesterday");

  core::GraphMessageThreadItem message;
  message.id = "m2";
  message.from = core::GraphFromWrapper{core::GraphEmailAddress{"A", "a@x"}};
  message.to_recipients = std::vector<core::GraphFromWrapper>{{core::GraphEmailAddress{"B", "b@x"}},
                                                             {core::GraphEmailAddress{{}, "c@x"}}};
  message.body = core::GraphBody{"html", "<p>own</p>"};
  // The body argument takes precedence over the message's own "<p>own</p>", and the last argument
  // sets body_unavailable independently of any text. The thread id also comes from the argument,
  // as the message has none.
  const auto detail = core::graph_message_to_thread_message(message, "conv", "given", true);
  EXPECT_EQ(detail.thread_id, "conv");
  EXPECT_EQ(detail.body, "given");
  EXPECT_EQ(detail.from, "A <a@x>");
  EXPECT_EQ(detail.to, "B <b@x>, c@x");
  EXPECT_EQ(detail.cc, std::nullopt);
  EXPECT_FALSE(detail.has_attachments);
  EXPECT_TRUE(detail.body_unavailable);

  // Within the quoted filter value an apostrophe is doubled and then percent-encoded, so AAQk'x
  // becomes %27AAQk%27%27x%27. A single one would end the value early and change the filter.
  EXPECT_EQ(core::build_graph_conversation_url("https://graph.microsoft.com", "AAQk'x"),
            "https://graph.microsoft.com/v1.0/me/messages?$filter=conversationId%20eq%20%27AAQk%27%27x%27&$top=50"
            "&$select=id,conversationId,subject,bodyPreview,receivedDateTime,from,toRecipients,ccRecipients,body,"
            "hasAttachments");
}

TEST(GraphHelpers, DriveItemsAndFolders) {
  // The item has a JSON false in its fifth member and a file facet as well. It still becomes a
  // folder, so the presence of that member decides, not its value, and it outranks the facet's
  // text/plain.
  core::GraphDriveItemFields folder{"f", "Docs", 5, "2024-01-01T00:00:00Z", vl::json::Value(false),
                                    vl::model::GraphDriveFileFacet{"text/plain"}, {}, {}};
  const auto info = core::graph_item_to_drive_file(folder, "");
  EXPECT_EQ(info.mime_type, "application/vnd.microsoft.graph.folder");
  // An empty parent id is replaced by "root".
  EXPECT_EQ(info.parents, std::vector<std::string>{"root"});
  EXPECT_EQ(info.modified_time, "2024-01-01T00:00:00Z");
  EXPECT_EQ(core::graph_item_to_drive_file({"x", "n"}, "p").mime_type, "application/octet-stream");
  EXPECT_EQ(core::graph_item_to_drive_file({"x", "n"}, "p").parents, std::vector<std::string>{"p"});

  // Either the file extension, in any case, or a OneNote package type is enough. The extension has
  // to match as a whole, so ".onetoc" is refused although it starts with ".one".
  EXPECT_TRUE(core::is_onenote_file_name({"x", "Notes.ONE"}));
  EXPECT_TRUE(core::is_onenote_file_name({"x", "n", {}, {}, {}, {}, vl::model::GraphPackage{"OneNote"}}));
  EXPECT_FALSE(core::is_onenote_file_name({"x", "n.onetoc"}));

  // Surrounding blanks do not prevent a match. "Recovered" shares its first letters with a hidden
  // folder but stays visible, so a common beginning is not enough.
  EXPECT_TRUE(core::is_hidden_mail_folder({"1", " Recoverable Items "}));
  EXPECT_TRUE(core::is_hidden_mail_folder({"1", "MsgFolderRoot"}));
  EXPECT_FALSE(core::is_hidden_mail_folder({"1", "Inbox"}));
  EXPECT_FALSE(core::is_hidden_mail_folder({"1", "Recovered"}));
}

}  // namespace
