// UUID versions 4 and 5, and the file and author ids built on them.
#include "utils/uuid.hpp"

#include <set>

#include <gtest/gtest.h>

namespace vl::utils {
namespace {

TEST(Uuid, Version5MatchesKnownValues) {
  // RFC 4122 name-based ids as other implementations compute them.
  EXPECT_EQ(uuid_v5_text(uuid_namespace_dns, "www.example.com"), "2ed6657d-e927-568b-95e1-2665a8aea6a2");
  EXPECT_EQ(uuid_v5_text(uuid_namespace_url, "p1/default"), "d96bc976-d0a6-529a-9210-e2b38717a441");
}

TEST(Uuid, Version4HasVersionAndVariantBitsAndDiffers) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto text = uuid_v4_text();
    ASSERT_TRUE(text.has_value());
    ASSERT_EQ(text->size(), 36u);
    EXPECT_EQ((*text)[14], '4');
    EXPECT_NE(std::string("89ab").find((*text)[19]), std::string::npos) << *text;
    seen.insert(*text);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(Uuid, ParsesItsOwnTextAndRefusesNearMisses) {
  const Uuid id = uuid_v5(uuid_namespace_dns, "x");
  EXPECT_EQ(parse_uuid(uuid_to_string(id)), id);
  EXPECT_EQ(parse_uuid("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), uuid_namespace_dns);
  for (const char* bad : {"", "6ba7b810-9dad-11d1-80b4-00c04fd430c", "6ba7b810-9dad-11d1-80b4-00c04fd430c8a",
                          "6ba7b8109dad-11d1-80b4-00c04fd430c8-", "6ba7b810-9dad-11d1-80b4-00c04fd430cg"}) {
    EXPECT_FALSE(parse_uuid(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vl::utils
