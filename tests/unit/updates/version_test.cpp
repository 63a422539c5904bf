/*
 * Checks how version texts are parsed and compared, and how catalog releases are ordered by them.
 * A text becomes a list of numbers, compare_versions orders two such lists, and release_sort_key
 * joins the list with the build of a JSON release. release_order_less then sorts by version first
 * and by build second. Unusable input does not stop the sorting: a bad version becomes an empty
 * list and a bad build becomes 0.
 */
#include "updates/version.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace okd::updates {
namespace {

using Json = nlohmann::json;

struct ParseCase {
  std::string text;
  std::optional<VersionParts> parts;  // nothing: "Sürüm geçersiz"
};

// Exactly three parts are needed, each with at least one ASCII digit and at most one leading plus
// sign. Leading zeros do not count, however many there are, so the limit is on the value:
// 18446744073709551615 fits in 64 bits and one more is refused, not wrapped. The last case passes
// its length, because otherwise the text would end at the zero byte and parse as 1.2.3.
TEST(ParseVersion, Table) {
  const std::vector<ParseCase> cases = {
      {"1.2.3", VersionParts{1, 2, 3}},
      {"+1.2.+3", VersionParts{1, 2, 3}},
      {"01.002.0003", VersionParts{1, 2, 3}},
      {"0.3.15", VersionParts{0, 3, 15}},
      {"0.0.0", VersionParts{0, 0, 0}},
      {"18446744073709551615.0.0", VersionParts{UINT64_MAX, 0, 0}},
      {"0.0.000000000000000000000018446744073709551615", VersionParts{0, 0, UINT64_MAX}},
      {"18446744073709551616.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"1.2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"", std::nullopt},
      {"1..3", std::nullopt},
      {"1.2.3.", std::nullopt},
      {".1.2", std::nullopt},
      {" 1.2.3", std::nullopt},
      {"1.2.3 ", std::nullopt},
      {"1.2.3\n", std::nullopt},
      {"v1.2.3", std::nullopt},
      {"1.2.3-beta", std::nullopt},
      {"-1.2.3", std::nullopt},
      {"1.+.3", std::nullopt},
      {"1.++2.3", std::nullopt},
      {"1.2+.3", std::nullopt},
      {"1.2.3a", std::nullopt},
      {"1.2.\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is no ASCII digit
      {std::string("1.2.3\0", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("text: \"" + c.text + "\"");
    const auto parsed = parse_version(c.text);
    if (c.parts) {
      ASSERT_TRUE(is_ok(parsed));
      EXPECT_EQ(std::get<VersionParts>(parsed), *c.parts);
    } else {
      ASSERT_FALSE(is_ok(parsed));
      EXPECT_EQ(failure_text(parsed), "Sürüm geçersiz");
    }
  }
}

TEST(VersionOrder, IsNumericAndPrefixIsSmaller) {
  // For valid texts only: std::get throws when the parse gave a failure.
  auto v = [](const char* t) { return std::get<VersionParts>(parse_version(t)); };
  EXPECT_TRUE(compare_versions(v("10.0.2"), v("9.9.9")) > 0);
  EXPECT_TRUE(compare_versions(v("1.10.0"), v("1.9.9")) > 0);
  EXPECT_TRUE(compare_versions(v("01.2.3"), v("1.2.3")) == 0);
  EXPECT_TRUE(compare_versions(v("1.2.3"), v("1.2.4")) < 0);
  // An empty list is a prefix of every other, so it is below even 0.0.0. In the same way {1, 2} is
  // below {1, 2, 0}; missing parts are not read as zeros.
  EXPECT_TRUE(compare_versions({}, v("0.0.0")) < 0);
  EXPECT_TRUE(compare_versions({1, 2}, {1, 2, 0}) < 0);
  EXPECT_TRUE(compare_versions({}, {}) == 0);
}

// Builds a release from values of any JSON type, so that wrong types can be tried. A discarded
// value leaves its key out.
Json release(Json version, Json build) {
  Json r = Json::object();
  if (!version.is_discarded()) r["version"] = version;
  if (!build.is_discarded()) r["build"] = build;
  return r;
}
// Differs from null, which would be stored as a value under the key.
const Json kMissing = Json(Json::value_t::discarded);

// Each field falls back on its own: a bad version keeps build 5, and a bad build keeps 1.2.3. The
// build must be a non-negative integer in the JSON itself. 3016.0 and 3e3 are parsed as floating
// point, and so is 18446744073709551616, which no longer fits in 64 bits, so all three give 0.
TEST(ReleaseSortKey, Table) {
  struct Case {
    const char* name;
    Json release;
    VersionParts parts;
    uint64_t build;
  };
  const std::vector<Case> cases = {
      {"valid", release("1.2.3", 5), {1, 2, 3}, 5},
      {"missing version", release(kMissing, 5), {}, 5},
      {"number version", release(123, 5), {}, 5},
      {"invalid version", release("1.2", 5), {}, 5},
      {"missing build", release("1.2.3", kMissing), {1, 2, 3}, 0},
      {"fraction build", release("1.2.3", Json::parse("3016.0")), {1, 2, 3}, 0},
      {"exponent build", release("1.2.3", Json::parse("3e3")), {1, 2, 3}, 0},
      {"negative build", release("1.2.3", -3016), {1, 2, 3}, 0},
      {"string build", release("1.2.3", "3016"), {1, 2, 3}, 0},
      {"largest build",
       release("1.2.3", Json::parse("18446744073709551615")),
       {1, 2, 3},
       UINT64_MAX},
      {"build beyond 64 bits", release("1.2.3", Json::parse("18446744073709551616")), {1, 2, 3}, 0},
      {"not an object", Json::array({"1.2.3", 5}), {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto key = release_sort_key(c.release);
    EXPECT_EQ(key.parts, c.parts);
    EXPECT_EQ(key.build, c.build);
  }
}

TEST(ReleaseOrder, VersionThenBuild) {
  const Json a = release("1.2.3", 5), b = release("1.2.3", 6), c = release("1.2.4", 0);
  EXPECT_TRUE(release_order_less(a, b));
  EXPECT_TRUE(release_order_less(b, c));
  EXPECT_TRUE(release_order_less(a, c));
  EXPECT_FALSE(release_order_less(b, a));
  EXPECT_FALSE(release_order_less(a, a));
  // Numeric, not textual.
  EXPECT_TRUE(release_order_less(release("9.9.9", 1), release("10.0.2", 1)));
}

// The build decides only between equal versions. The release with version x and build 9 is below
// 0.0.0 with build 0, but above the one with no version and build 1, as both of those have an
// empty list.
TEST(ReleaseOrder, UnusableVersionsSortFirstAndByBuild) {
  const Json none_low = release(kMissing, 1), bad_high = release("x", 9);
  const Json oldest = release("0.0.0", 0);
  EXPECT_TRUE(release_order_less(none_low, oldest));
  EXPECT_TRUE(release_order_less(bad_high, oldest));
  EXPECT_TRUE(release_order_less(none_low, bad_high));
  EXPECT_FALSE(release_order_less(bad_high, none_low));
}

TEST(ReleaseOrder, StableSortKeepsCatalogOrderAmongEquals) {
  std::vector<Json> list = {release("1.0.0", 7),
                            release("2.0.0", 1),
                            release("1.0.0", 7),
                            release("02.0.0", 1),
                            release("2.0.0", Json::parse("1.0")),
                            release("2.0.0", 1)};
  // The position is an extra key that the order ignores; it tells equal releases apart after
  // sorting.
  for (size_t i = 0; i < list.size(); ++i) list[i]["pos"] = i;
  std::stable_sort(list.begin(), list.end(), release_order_less);
  EXPECT_EQ(list.back()["pos"], 5);  // the last of the equal newest ones
  std::vector<int> order;
  for (const auto& r : list) order.push_back(r["pos"].get<int>());
  // Positions 0 and 2 are the 1.0.0 releases. Position 4 comes next, as its build 1.0 is no
  // integer and counts as 0. Positions 1, 3 and 5 are equal, 02.0.0 being 2.0.0, and keep their
  // order.
  EXPECT_EQ(order, (std::vector<int>{0, 2, 4, 1, 3, 5}));
}

}  // namespace
}  // namespace okd::updates
