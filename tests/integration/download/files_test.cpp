// The updater's files when they are not what it wrote: catalog.json too deep,
// too large, a FIFO, a folder or a link, read by the download; update.part and
// catalog.tmp with a link, a second name or a FIFO planted at them. Each read
// answers its fixed text without blocking, and nothing outside the updates
// folder is written.
#include <gtest/gtest.h>

#include <functional>

#include "fixture.h"
#include "platform/json/json.h"
#include "support/file_faults.h"
#include "updates/catalog.h"

namespace okd::download_test {
namespace {

using okd::testing::kind_of;
using okd::testing::make_fifo;

const std::string kPackage = package_body(100000, 7);
constexpr const char* kTarget = "/OrvaneKeth-0.4.0.exe";

// The envelope with a further key whose arrays bring it to levels of nesting.
std::string deep_envelope(const std::string& catalog, std::size_t levels) {
  const std::size_t inner = levels - 1;
  return R"({"x":)" + std::string(inner, '[') + std::string(inner, ']') + "," + catalog.substr(1);
}

struct CatalogCase {
  const char* name;
  // Puts something at catalog.json; catalog is a good signed catalog and
  // outside a name beside the application folder.
  std::function<void(const fs::path& file, const fs::path& outside, const std::string& catalog)>
      plant;
  std::optional<std::string> error;  // none: the download succeeds
};

class KeptCatalogFile : public PackageFixture, public ::testing::WithParamInterface<CatalogCase> {};

TEST_P(KeptCatalogFile, DownloadAnswersWithoutBlocking) {
  const CatalogCase& c = GetParam();
  write_state(state_with({{"phase", "available"}}));
  const std::string catalog =
      signed_catalog(payload_bytes(Json::array({release_for(kPackage, kTarget)})));
  packages_.set(kTarget, Reply::text(200, kPackage, "application/octet-stream"));
  c.plant(catalog_file(), root_ / "outside", catalog);

  const Outcome out = invoke("update_download");
  EXPECT_FALSE(fs::exists(part_file()));
  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(read_state().at("message"), *c.error);
    EXPECT_EQ(packages_.count(kTarget), 0u);
  } else {
    ASSERT_TRUE(out.value) << out.error.value_or("");
    EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeptCatalogFile,
    ::testing::Values(
        CatalogCase{"nesting_at_the_bound",
                    [](const fs::path& f, const fs::path&, const std::string& catalog) {
                      write_bytes(f, deep_envelope(catalog, json::MAX_NESTING));
                    },
                    std::nullopt},
        CatalogCase{"nesting_one_past_the_bound",
                    [](const fs::path& f, const fs::path&, const std::string& catalog) {
                      write_bytes(f, deep_envelope(catalog, json::MAX_NESTING + 1));
                    },
                    "Katalog JSON geçersiz"},
        CatalogCase{"size_at_the_bound",
                    [](const fs::path& f, const fs::path&, const std::string& catalog) {
                      write_bytes(
                          f,
                          catalog + std::string(updates::CATALOG_MAX_BYTES - catalog.size(), ' '));
                    },
                    std::nullopt},
        // As the verifier refuses such bytes.
        CatalogCase{"one_byte_past_the_size_bound",
                    [](const fs::path& f, const fs::path&, const std::string& catalog) {
                      write_bytes(
                          f, catalog +
                                 std::string(updates::CATALOG_MAX_BYTES + 1 - catalog.size(), ' '));
                    },
                    "Katalog boyut sınırı"},
        CatalogCase{"fifo",
                    [](const fs::path& f, const fs::path&, const std::string&) { make_fifo(f); },
                    "Önce kataloğu kontrol edin"},
        CatalogCase{"link_to_a_fifo",
                    [](const fs::path& f, const fs::path& outside, const std::string&) {
                      okd::testing::link_to_fifo(f, outside);
                    },
                    "Önce kataloğu kontrol edin"},
        // The check always renames the catalog into place: a link is not ours
        // and is not followed, even to a good catalog.
        CatalogCase{"link_to_a_good_catalog",
                    [](const fs::path& f, const fs::path& outside, const std::string& catalog) {
                      write_bytes(outside, catalog);
                      fs::create_symlink(outside, f);
                    },
                    "Önce kataloğu kontrol edin"},
        CatalogCase{"folder",
                    [](const fs::path& f, const fs::path&, const std::string&) {
                      fs::create_directories(f);
                    },
                    "Önce kataloğu kontrol edin"}),
    [](const auto& info) { return std::string(info.param.name); });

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
