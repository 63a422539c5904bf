// The updater's files when they are not what it wrote: catalog.json too deep,
// too large, a FIFO, a folder or a link, read by the download; update.part and
// catalog.tmp with a link, a second name or a FIFO planted at them. Each read
// answers its fixed text without blocking, and nothing outside the updates
// folder is written.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fixture.h"
#include "platform/json/json.h"
#include "support/file_faults.h"
#include "updates/catalog.h"

namespace okd::download_test {
namespace {

using okd::testing::kind_of;

const std::string kPackage = package_body(100000, 7);
constexpr const char* kTarget = "/OrvaneKeth-0.4.0.exe";

// The envelope with a further key whose arrays bring it to levels of nesting.
std::string deep_envelope(const std::string& catalog, std::size_t levels) {
  const std::size_t inner = levels - 1;
  return R"({"x":)" + std::string(inner, '[') + std::string(inner, ']') + "," + catalog.substr(1);
}

// catalog.json as a check keeps it, nested or padded with spaces.
okd::testing::ReaderFile kept_catalog(const std::string& catalog) {
  return {[catalog](std::size_t levels) { return deep_envelope(catalog, levels); },
          [catalog](std::size_t size) { return catalog + std::string(size - catalog.size(), ' '); },
          catalog, updates::CATALOG_MAX_BYTES};
}

// The download's text for each planting; none: it succeeds.
std::optional<std::string> download_error(okd::testing::Planting planting) {
  using okd::testing::Planting;
  switch (planting) {
    case Planting::usable:
      return std::nullopt;
    case Planting::too_deep:
      return "Katalog JSON geçersiz";
    case Planting::too_large:
      // As the verifier refuses such bytes.
      return "Katalog boyut sınırı";
    case Planting::not_a_regular_file:
      return "Önce kataloğu kontrol edin";
    case Planting::link_to_a_usable_file:
      // The check always renames the catalog into place: a link is not ours
      // and is not followed, even to a good catalog.
      return "Önce kataloğu kontrol edin";
  }
  return "(unknown planting)";
}

class KeptCatalogFile : public PackageFixture,
                        public ::testing::WithParamInterface<okd::testing::UnusableFile> {};

TEST_P(KeptCatalogFile, DownloadAnswersWithoutBlocking) {
  const auto& c = GetParam();
  const std::optional<std::string> error = download_error(c.planting);
  write_state(state_with({{"phase", "available"}}));
  const std::string catalog =
      signed_catalog(payload_bytes(Json::array({release_for(kPackage, kTarget)})));
  packages_.set(kTarget, Reply::text(200, kPackage, "application/octet-stream"));
  c.plant(catalog_file(), root_ / "outside", kept_catalog(catalog));
  okd::testing::PlantedFifoOpens fifo_opens(catalog_file());

  const Outcome out = invoke("update_download");
  EXPECT_FALSE(fs::exists(part_file()));
  EXPECT_EQ(fifo_opens.count(), 0) << "the FIFO was opened";
  if (error) {
    EXPECT_EQ(out.error, error);
    EXPECT_EQ(read_state().at("message"), *error);
    EXPECT_EQ(packages_.count(kTarget), 0u);
  } else {
    ASSERT_TRUE(out.value) << out.error.value_or("");
    EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeptCatalogFile,
                         ::testing::ValuesIn(okd::testing::unusable_files()),
                         okd::testing::unusable_file_name);

class PlantedTempFile : public PackageFixture,
                        public ::testing::WithParamInterface<okd::testing::Planted> {
 protected:
  fs::path outside() const { return root_ / "outside"; }
};

// A download writes a new update.part, whatever stood at that name.
TEST_P(PlantedTempFile, DownloadCreatesTheTemporaryFileAfresh) {
  write_state(state_with({{"phase", "available"}}));
  write_bytes(catalog_file(),
              signed_catalog(payload_bytes(Json::array({release_for(kPackage, kTarget)}))));
  packages_.set(kTarget, Reply::text(200, kPackage, "application/octet-stream"));
  fs::create_directories(updates());
  GetParam().plant(part_file(), outside());
  const auto before = okd::testing::snapshot(outside());

  const Outcome out = invoke("update_download");
  ASSERT_TRUE(out.value) << out.error.value_or("");
  EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
  EXPECT_EQ(kind_of(part_file()), "missing");
  EXPECT_EQ(okd::testing::snapshot(outside()), before);
}

// A check stores the catalog through a new catalog.tmp, whatever stood there.
TEST_P(PlantedTempFile, CheckCreatesTheTemporaryFileAfresh) {
  write_state(state_with());
  const std::string catalog =
      signed_catalog(payload_bytes(Json::array({release_for(kPackage, kTarget)})));
  servers_.set_catalog(Reply::json(catalog));
  fs::create_directories(updates());
  GetParam().plant(updates() / "catalog.tmp", outside());
  const auto before = okd::testing::snapshot(outside());

  const Outcome out = invoke("update_check");
  ASSERT_TRUE(out.value) << out.error.value_or("");
  EXPECT_EQ(out.value->at("phase"), "available");
  EXPECT_EQ(read_bytes(catalog_file()), catalog);
  EXPECT_EQ(kind_of(updates() / "catalog.tmp"), "missing");
  EXPECT_EQ(okd::testing::snapshot(outside()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedTempFile,
                         ::testing::ValuesIn(okd::testing::planted_at_temporary_names()),
                         okd::testing::planted_name);

}  // namespace
}  // namespace okd::download_test
