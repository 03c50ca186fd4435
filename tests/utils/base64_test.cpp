// Strict base64 in both alphabets.
#include "utils/base64.hpp"

#include <gtest/gtest.h>

namespace {

using vl::utils::Base64Alphabet;
using vl::utils::base64_decode;
using vl::utils::base64_encode;

// Runs base64_encode and base64_decode against each other in the standard and the URL-safe
// alphabet. Known pairs fix the exact output, a table of malformed texts fixes the exact refusal
// messages, and a round trip covers every byte value.
TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(plain), encoded);
    EXPECT_EQ(*base64_decode(encoded), plain);
  }
  // The bits of FB FF split into 62, 63 and 60. The first two are the values whose symbols differ
  // between the alphabets, so this short input tells them apart.
  EXPECT_EQ(base64_encode("\xfb\xff"), "+/8=");
  EXPECT_EQ(base64_encode("\xfb\xff", Base64Alphabet::url_safe), "-_8=");
  EXPECT_EQ(*base64_decode("-_8=", Base64Alphabet::url_safe), "\xfb\xff");
}

TEST(Base64, DecodingIsStrict) {
  struct Case {
    std::string_view text;
    Base64Alphabet alphabet;
    std::string_view error;
  };
  // Some rows break two rules and so fix which is reported: " Zg==" has five characters but the
  // bad symbol is named, not the length. In "Zh==" the h stands for 33, binary 100001, whose low
  // four bits belong to no byte and must be zero; g, which is 32, passes.
  const Case cases[] = {
      {"Zg", Base64Alphabet::standard, "invalid length 2"},
      {"Zm8", Base64Alphabet::standard, "invalid length 3"},
      {"Zg=", Base64Alphabet::standard, "invalid padding"},
      {"Zg===", Base64Alphabet::standard, "invalid padding"},
      {"Zm9v====", Base64Alphabet::standard, "invalid padding"},
      {"Z=g=", Base64Alphabet::standard, "invalid padding"},
      {"Zh==", Base64Alphabet::standard, "invalid last symbol 104 at offset 1"},
      {"Zm9\n", Base64Alphabet::standard, "invalid symbol 10 at offset 3"},
      {"-_8=", Base64Alphabet::standard, "invalid symbol 45 at offset 0"},
      {"+/8=", Base64Alphabet::url_safe, "invalid symbol 43 at offset 0"},
      {" Zg==", Base64Alphabet::standard, "invalid symbol 32 at offset 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto decoded = base64_decode(c.text, c.alphabet);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().text, c.error);
  }
}

TEST(Base64, RoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Dropping 0 to 5 leading bytes gives lengths 256 down to 251, which covers each remainder
  // modulo 3 and so each amount of padding.
  for (std::size_t n = 0; n < 6; ++n) {
    const std::string bytes = all.substr(n);
    for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url_safe}) {
      EXPECT_EQ(*base64_decode(base64_encode(bytes, alphabet), alphabet), bytes);
    }
  }
}

}  // namespace
