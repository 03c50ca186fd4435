// Raw messages: transfer encodings, charsets, encoded header words, multipart walking, and real
// multipart mail from other clients rendered to readable Markdown.
#include <gtest/gtest.h>

#include <re2/re2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/temp_files.hpp"
#include "utils/text.hpp"
#include "varnelith_core/email/email.hpp"
#include "varnelith_core/email/mime_message.hpp"

namespace core = vl::core;

namespace {

// Covers one part on its own: the transfer encoding is undone first, and the resulting bytes are
// then read in the charset. Both names are matched in any case and may be empty.
TEST(DecodeMimeText, TransferEncodingsAndCharsets) {
  struct Case {
    const char* name;
    std::string bytes, encoding, charset, expected;
  };
  // A soft line break may be followed by blanks or end in a bare LF. The broken escape "=ZZ" is
  // kept as text, but a lone '=' at the very end is dropped. Invalid bytes declared as UTF-8 turn
  // into U+FFFD, while the same kind of byte without a usable charset is read as latin-1. The
  // literal "a\xff" "b" is split because the compiler would otherwise take the b as a further hex
  // digit.
  const Case cases[] = {
      {"quoted-printable latin-1", "caf=E9 cr=E8me", "quoted-printable", "ISO-8859-1", "caf\u00e9 cr\u00e8me"},
      {"soft line breaks", "long=\r\nline= \nend", "Quoted-Printable", "us-ascii", "longlineend"},
      {"broken quoted-printable kept", "a=ZZ b=4 c=", "quoted-printable", "utf-8", "a=ZZ b=4 c"},
      {"quoted-printable UTF-8", "=E2=82=AC 5", "quoted-printable", "utf-8", "\u20ac 5"},
      {"base64 with line breaks", "aGVs\r\nbG8=\r\n", "base64", "us-ascii", "hello"},
      {"base64 without padding", "aGVsbG8", "BASE64", "", "hello"},
      {"windows-1252 quotes", "\x93quoted\x94", "8bit", "windows-1252", "\u201cquoted\u201d"},
      {"koi8-r", "\xf0\xd2\xc9\xd7\xc5\xd4", "8bit", "koi8-r", "\u041f\u0440\u0438\u0432\u0435\u0442"},
      {"missing charset, valid UTF-8 kept", "na\xc3\xafve", "", "", "na\u00efve"},
      {"missing charset, latin-1 bytes", "na\xefve", "", "", "na\u00efve"},
      {"unknown charset, latin-1 bytes", "na\xefve", "", "x-no-such-set", "na\u00efve"},
      {"invalid UTF-8 under utf-8", "a\xff" "b", "", "utf-8", "a\ufffd" "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::decode_mime_text(c.bytes, c.encoding, c.charset), c.expected) << c.name;
}

TEST(DecodeHeaderWords, EncodedWords) {
  EXPECT_EQ(core::decode_header_words("=?iso-8859-1?q?p=F6stal?="), "p\u00f6stal");
  // The space between two adjacent encoded words only separates them and is dropped. The space in
  // the result comes from the '_' of the second word, whereas the one before "after" is ordinary
  // text and stays.
  EXPECT_EQ(core::decode_header_words("=?UTF-8?B?4oKs?= =?UTF-8?Q?_sign?= after"), "\u20ac sign after");
  // An opener that never becomes a complete encoded word is left as it is.
  EXPECT_EQ(core::decode_header_words("plain =?bogus"), "plain =?bogus");
}

TEST(MimeMessage, PicksHtmlAndListsAttachments) {
  // The alternative sits inside the mixed container, so the walk has to change to the inner
  // boundary and back to find the PDF. The preamble before the first delimiter is no part and must
  // not reach the body.
  const std::string raw =
      "Subject: =?utf-8?q?Caf=C3=A9?=\r\nFrom: A <a@x>\r\nContent-Type: multipart/mixed; boundary=\"outer\"\r\n\r\n"
      "preamble\r\n--outer\r\nContent-Type: multipart/alternative; boundary=inner\r\n\r\n"
      "--inner\r\nContent-Type: text/plain\r\n\r\nplain\r\n--inner\r\n"
      "Content-Type: text/html; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>=E9t=E9</p>\r\n--inner--\r\n--outer\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--outer--\r\n";
  const vl::json::Value message = core::mime_message_to_thread_message(raw);
  EXPECT_EQ(message.find("subject")->as_string(), "Caf\u00e9");
  // The HTML is preferred to the plain text. The CRLF before a boundary belongs to the delimiter,
  // so the body has no trailing break.
  EXPECT_EQ(message.find("body")->as_string(), "<p>\u00e9t\u00e9</p>");
  const auto& attachments = message.find("attachments")->as_array();
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0].find("filename")->as_string(), "a.pdf");
  EXPECT_EQ(attachments[0].find("mime_type")->as_string(), "application/pdf");
  // The size counts decoded bytes: the four symbols "AAEC" hold three.
  EXPECT_EQ(attachments[0].find("size")->as_number().u, 3u);
}

// The shape Apple Mail and list servers send when text follows an inline attachment: a plain
// part, an HTML part, two base64 parts and one without any transfer encoding or headers, around
// an inline image and a PDF; every text is kept, in order, and the two files stay attachments.
TEST(MimeMessage, KeepsEveryInlineTextPartInOrder) {
  // The last part starts with an empty line and so has no headers at all; it is then plain text by
  // default.
  const std::string raw =
      "Subject: parts\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
      "--b\r\nContent-Type: text/plain; charset=koi8-r\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "\xf0\xd2\xc9\xd7\xc5\xd4\r\n"
      "--b\r\nContent-Type: text/html; charset=utf-8\r\n\r\n<p>second <i>html</i></p>\r\n"
      "--b\r\nContent-Type: image/jpeg\r\nContent-Disposition: inline; filename=\"photo.jpg\"\r\n"
      "Content-Transfer-Encoding: base64\r\n\r\n/9j/\r\n"
      "--b\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\ndGhpcmQgPGJhc2U2ND4=\r\n"
      "--b\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: base64\r\n\r\nPGgyPmZvdXJ0aDwvaDI+\r\n"
      "--b\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n"
      "--b\r\n\r\nfifth, bare\r\n--b--\r\n";
  const vl::json::Value message = core::mime_message_to_thread_message(raw);
  // The base64 text "third <base64>" keeps its angle brackets although it is joined with HTML
  // parts. The extra line break before "## fourth" comes from rendering the heading.
  EXPECT_EQ(core::render_message_body(message.find("body")->as_string()),
            "\u041f\u0440\u0438\u0432\u0435\u0442\n\nsecond _html_\n\nthird <base64>\n\n\n## fourth\n\nfifth, bare");
  const auto& attachments = message.find("attachments")->as_array();
  // The image counts as an attachment even though its disposition is inline; only text parts go
  // into the body.
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].find("filename")->as_string(), "photo.jpg");
  EXPECT_EQ(attachments[1].find("filename")->as_string(), "a.pdf");

  // Plain parts alone stay plain text.
  const std::string plain =
      "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b\r\n"
      "Content-Type: multipart/alternative; boundary=c\r\n\r\n--c\r\n\r\ntwo\r\n--c--\r\n--b--\r\n";
  // With no HTML among the parts nothing needs escaping, and the texts are joined by one empty
  // line even when one comes from a nested container.
  EXPECT_EQ(core::mime_message_to_thread_message(plain).find("body")->as_string(), "one\n\ntwo");
}

// A walk that recursed once per level without a limit could exhaust the stack on such a message.
// The test asks only that a body string comes back, not that the innermost "x" is found.
TEST(MimeMessage, DeepMultipartNestingIsBounded) {
  std::string raw = "Content-Type: text/plain\r\n\r\nx";
  for (int i = 0; i < 2000; ++i) {
    // Each turn wraps the message so far as the single part of a new container. Its header lines
    // directly follow the delimiter and so become that part's headers. The number in the boundary
    // keeps a level from ending at another level's delimiter.
    raw = "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "\r\n\r\n--b" + std::to_string(i) +
          "\r\n" + raw + "\r\n--b" + std::to_string(i) + "--\r\n";
  }
  const vl::json::Value message = core::mime_message_to_thread_message(raw);
  EXPECT_TRUE(message.find("body")->is_string());
}

// Genuine multipart messages of other mail programs: each renders to readable Markdown with no
// markup and no transfer encoding left.
TEST(MimeMessage, RealMailRendersReadably) {
  // A missing directory makes the iterator throw, which also fails the test. The order of the
  // entries is unspecified, so no check in the loop may depend on it.
  const std::filesystem::path dir = std::filesystem::path(VL_SOURCE_DIR) / "tests/fixtures/mail";
  const RE2 markup(R"(<[a-zA-Z/!][^>]*>|=[0-9A-F]{2}|=\?[^?]+\?[BbQq]\?)");
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".txt") continue;
    ++seen;
    const std::string raw = vl::test::read_file(entry.path());
    vl::json::Array messages{core::mime_message_to_thread_message(raw)};
    const vl::json::Value thread = vl::json::Value::object(
        {{"thread_id", entry.path().stem().string()}, {"messages", vl::json::Value(std::move(messages))}});
    // A constant clock keeps the output the same from run to run.
    const auto document = core::render_gmail_thread(thread, [] { return std::string("2025-01-01 00:00:00"); });
    ASSERT_TRUE(document.ok()) << entry.path();
    const std::string& text = *document;
    EXPECT_TRUE(vl::text::is_valid_utf8(text)) << entry.path();
    // The search starts the examined text at the message's heading, leaving out the front matter
    // and the address lines above it.
    const std::size_t heading = text.find("# Email: ");
    ASSERT_NE(heading, std::string::npos) << entry.path();
    std::string_view after = std::string_view(text).substr(heading);
    // A message's own text may quote an address in angle brackets; tags and encodings may not stay.
    re2::StringPiece found;
    EXPECT_FALSE(RE2::PartialMatch(re2::StringPiece(after.data(), after.size()), markup, &found))
        << entry.path() << ": " << found << "\n" << text;
    EXPECT_GT(after.size(), 25u) << entry.path() << "\n" << text;
    // Setting VL_SHOW_MAIL to anything prints each document, to read the results by eye.
    if (std::getenv("VL_SHOW_MAIL")) std::fprintf(stderr, "%s\n\n", text.c_str());
  }
  // Without this the test would pass on a directory with no .txt files, since the loop would check
  // nothing.
  EXPECT_GE(seen, 5);
}

TEST(MimeMessage, RealMailDetails) {
  const std::filesystem::path dir = std::filesystem::path(VL_SOURCE_DIR) / "tests/fixtures/mail";
  const vl::json::Value message = core::mime_message_to_thread_message(vl::test::read_file(dir / "msg_10.txt"));
  EXPECT_EQ(message.find("subject")->as_string(), "Lyrics");
  // Five inline parts, the HTML one among them: every one is the body, in order.
  EXPECT_EQ(core::render_message_body(message.find("body")->as_string()),
            "This is a 7bit encoded message.\n\n\u00a1This is a Quoted Printable encoded message!\n\n"
            "This is a Base64 encoded message.\n\nThis is a Base64 encoded message.\n\n"
            "This has no Content-Transfer-Encoding: header.");
}

}  // namespace
