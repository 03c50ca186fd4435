// Thread values to e-mail documents: the whole document byte for byte, ordering, sources,
// summaries, bodies and attachment lines.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.hpp"
#include "support/fixed_clock.hpp"
#include "varnelith_core/email/email.hpp"

namespace core = vl::core;

namespace {

// Parses a thread and renders it with the fixed clock, so dates in the front matter are known in
// advance. A rendering error is recorded as a failure and gives an empty string; the test then
// continues with that.
std::string render(std::string_view thread_json) {
  const auto thread = vl::json::parse(thread_json);
  EXPECT_TRUE(thread.ok()) << thread_json;
  auto document = core::render_gmail_thread(*thread, vl::test::fixed_clock_options().clock);
  EXPECT_TRUE(document.ok());
  return document.ok() ? *document : std::string();
}

TEST(RenderGmailThread, GoldenDocument) {
  // The messages are given newest first, and one internalDate is a string while the other is a
  // number. Both have to be read as numbers for the older one to come first and lend its subject
  // to the title.
  const std::string document = render(R"({
    "thread_id": "t1", "provider": "google",
    "messages": [
      {"internalDate": "2000", "subject": "Re: Plan", "from": "Bo <bo@example.com>", "to": "Al <al@example.com>",
       "date": "Tue, 2 Jan 2024 10:00:00 +0000", "body": "Agreed.\r\n\r\n\r\n\r\nBo",
       "attachments": [{"filename": "plan.pdf", "mime_type": "application/pdf", "size": 2600,
                        "ctx_placeholder": "{{ctx:email-attachment://x}}", "status": "converted"},
                       {"filename": "big.zip", "mime_type": "application/zip", "size": 5000000,
                        "skip_reason": "unsupported type", "reference_url": "https://files/x"}]},
      {"internalDate": 1000, "subject": "Plan", "from": "Al <al@example.com>", "to": "Bo <bo@example.com>",
       "cc": "", "date": "Mon, 1 Jan 2024 09:00:00 +0000",
       "body": "<html><head><style>p.MsoNormal{mso-style-name:x;}</style></head><body><p>Hi <b>Bo</b>,</p><ul><li>one</li><li>two</li></ul><div class=\"gmail_quote\"><p>Earlier</p></div><img src=\"https://t/p.gif\"></body></html>",
       "has_attachments": true, "attachments": []}
    ]})");
  // Sizes are rounded: 2600 / 1024 is 2.54 and prints as 3 KB, 5000000 / 1048576 is 4.77 and
  // prints as 4.8 MB. The empty cc gives no line, the image leaves no trace, and a quoted block
  // becomes "> ". Four line breaks after "Agreed." shrink to three. The first message says it has
  // attachments but lists none, hence the placeholder line.
  const std::string expected =
      "---\n"
      "title: Plan\n"
      "source_file: gmail-thread-t1\n"
      "converted_on: '2025-03-07 14:05:09'\n"
      "document_type: email\n"
      "tags:\n"
      "- email\n"
      "- gmail\n"
      "summary: Email thread with 2 message(s)\n"
      "generated_by_varnelith: true\n"
      "generator: Varnelith\n"
      "generated_on: '2025-03-07 14:05:09'\n"
      "---\n"
      "\n"
      "From: Al <al@example.com>\n"
      "To: Bo <bo@example.com>\n"
      "Date: Mon, 1 Jan 2024 09:00:00 +0000\n"
      "Subject: Plan\n"
      "\n"
      "# Email: Plan\n"
      "\n"
      "Hi **Bo**,\n"
      "\n"
      "- one\n"
      "\n"
      "- two\n"
      "\n"
      "> Earlier\n"
      "\n"
      "## Attachments\n"
      "\n"
      "- (attachments present \u2014 content not exported)\n"
      "\n"
      "\n"
      "---\n"
      "\n"
      "From: Bo <bo@example.com>\n"
      "To: Al <al@example.com>\n"
      "Date: Tue, 2 Jan 2024 10:00:00 +0000\n"
      "Subject: Re: Plan\n"
      "\n"
      "# Email: Re: Plan\n"
      "\n"
      "Agreed.\n"
      "\n"
      "\n"
      "Bo\n"
      "\n"
      "## Attachments\n"
      "\n"
      "- plan.pdf (application/pdf, 3 KB) \u2192 {{ctx:email-attachment://x}} converted\n"
      "- big.zip (application/zip, 4.8 MB) \u2014 skipped (unsupported type)";
  EXPECT_EQ(document, expected);
}

TEST(RenderGmailThread, FrontMatterValuesFollowTheScalarRuleOnOneLine) {
  // The \n and \r\n are JSON escapes, so the parsed values hold real line breaks. Each break, CRLF
  // included, turns into one space; left in, it would split a front matter entry over two lines.
  const std::string document = render(
      R"({"thread_id": "a\nb", "provider": "microsoft",
          "messages": [{"subject": "Re: it's\r\ndone"}, {"subject": "x", "body_unavailable": true},
                       {"subject": "y", "body_unavailable": true, "body": "ignored"}]})");
  // The colon after "Re" forces YAML quoting, and inside single quotes an apostrophe is written
  // twice.
  EXPECT_NE(document.find("title: 'Re: it''s done'\n"), std::string::npos) << document;
  EXPECT_NE(document.find("source_file: outlook-thread-a b\n"), std::string::npos) << document;
  EXPECT_NE(document.find("- outlook\n"), std::string::npos);
  // Only messages with body_unavailable are counted: the first has no body either but lacks the
  // flag, giving 2 of 3.
  EXPECT_NE(document.find("summary: Email thread with 3 message(s) (2 message(s) missing body content)\n"),
            std::string::npos);
  // The flag outweighs a body that is supplied anyway.
  EXPECT_EQ(document.find("ignored"), std::string::npos);
}

TEST(RenderGmailThread, OrderSourcesAndBodies) {
  // The provider is compared with case, so "Microsoft" falls back to gmail. Undated messages go
  // before dated ones and keep their given order, and a snippet never stands in for an empty body.
  const std::string document = render(R"({"provider": "Microsoft", "messages": [
      {"internalDate": "3000", "subject": "late"}, {"internalDate": 2000, "subject": "early"},
      {"subject": "undated-1", "body": "", "snippet": "not used"}, {"subject": "undated-2", "from": ""}]})");
  const auto at = [&](std::string_view s) { return document.find(s); };
  EXPECT_LT(at("# Email: undated-1"), at("# Email: undated-2"));
  EXPECT_LT(at("# Email: undated-2"), at("# Email: early"));
  EXPECT_LT(at("# Email: early"), at("# Email: late"));
  EXPECT_NE(at("source_file: gmail-thread-unknown\n"), std::string::npos);
  EXPECT_NE(at("- gmail\n"), std::string::npos);
  EXPECT_EQ(at("not used"), std::string::npos);
  EXPECT_EQ(at("From:"), std::string::npos);
  // At most two empty lines may follow each other, also where a message without a body meets the
  // separator.
  EXPECT_EQ(at("\n\n\n\n"), std::string::npos);
  EXPECT_NE(document.back(), '\n');
}

TEST(RenderGmailThread, AttachmentLines) {
  // The unit is chosen from the byte count before rounding, so 1048575 prints as 1024 KB and one
  // byte more as 1.0 MB. A fractional size, or 2^63, which does not fit a signed 64-bit number, is
  // left out. When several states are set one wins: a duplicate goes before a failure, a failure
  // before the status, and a skip reason or metadata_only before the cloud link. A negative
  // message number does not count as a duplicate.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"filename":"a","mime_type":"t","size":1023})", "- a (t, 1023 B)"},
      {R"({"filename":"a","mime_type":"t","size":1024})", "- a (t, 1 KB)"},
      {R"({"filename":"a","mime_type":"t","size":1500})", "- a (t, 1 KB)"},
      {R"({"filename":"a","mime_type":"t","size":1048575})", "- a (t, 1024 KB)"},
      {R"({"filename":"a","mime_type":"t","size":1048576})", "- a (t, 1.0 MB)"},
      {R"({"filename":"a","mime_type":"t","size":-3})", "- a (t, -3 B)"},
      {R"({"filename":"a","mime_type":"t","size":1.5})", "- a (t)"},
      {R"({"filename":"a","mime_type":"t","size":9223372036854775808})", "- a (t)"},
      {R"({})", "- Unknown ()"},
      {R"({"filename":"a","mime_type":"t","ctx_placeholder":"P","duplicate_of_message":2,"failed":true,"status":"converted"})",
       "- a (t) \u2192 P (same attachment as message 2)"},
      {R"({"filename":"a","mime_type":"t","ctx_placeholder":"P","duplicate_of_message":-1,"failed":true})",
       "- a (t) \u2192 P (conversion failed)"},
      {R"({"filename":"a","mime_type":"t","ctx_placeholder":"P","failed":true,"failed_step":"download"})",
       "- a (t) \u2192 P (download failed)"},
      {R"({"filename":"a","mime_type":"t","skip_reason":"r","reference_url":"u"})", "- a (t) \u2014 skipped (r)"},
      {R"({"filename":"a","mime_type":"t","status":"metadata_only","reference_url":"u"})",
       "- a (t) \u2014 metadata only (not a downloadable file)"},
      {R"({"filename":"a","mime_type":"t","reference_url":"u"})", "- a (t) \u2014 cloud link (u)"},
  };
  for (const auto& [attachment, line] : cases) {
    const std::string document =
        render(std::string(R"({"messages":[{"subject":"s","attachments":[)") + attachment + "]}]}");
    // The heading is part of the searched text, so the line must come directly beneath it.
    EXPECT_NE(document.find(std::string("## Attachments\n\n") + line), std::string::npos) << attachment << "\n"
                                                                                          << document;
  }
}

TEST(RenderGmailThread, MissingOrEmptyMessages) {
  // No member, a member of the wrong type and a root that is no object all give the same error.
  for (const char* text : {R"({})", R"({"messages": {}})", R"([])"}) {
    const auto document = core::render_gmail_thread(*vl::json::parse(text));
    ASSERT_FALSE(document.ok()) << text;
    EXPECT_EQ(document.error().text, "missing messages array");
  }
  // An empty array is valid input: the result is an empty document without front matter, not an
  // error.
  EXPECT_EQ(render(R"({"messages": []})"), "");
}

}  // namespace
