// Parsed payloads through the release choice and the server range check; an
// offered release must satisfy every rule of the choice.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "updates/json_values.h"
#include "updates/release.h"
#include "updates/version.h"

namespace {

bool offered_release_is_sound(const okd::updates::CatalogRelease& r) {
  using namespace okd::updates;
  const auto build = r.at("build").get<uint64_t>();
  const auto size = r.at("size").get<uint64_t>();
  return build > app_build_number() && size >= 1 && size <= PACKAGE_MAX_BYTES &&
         r.at("sha256").get_ref<const std::string&>().size() == 64 &&
         okd::is_ok(parse_version(r.at("version").get_ref<const std::string&>())) &&
         okd::is_ok(check_release_url(r.at("package_url").get_ref<const std::string&>()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace okd::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)parse_version(text);
  // Only verified payloads reach the choice; the reader's nesting bound
  // applies to them as it does here.
  auto payload = okd::json::parse_strict(text);
  if (!payload) return 0;
  for (const char* channel : {"stable", "test"}) {
    const auto choice = select_release(*payload, channel);
    if (const auto* offer = std::get_if<OfferedRelease>(&choice)) {
      if (!offered_release_is_sound(offer->release)) __builtin_trap();
      for (const char* server : {"0.0.0", "1.4.0", "18446744073709551615.0.0"})
        (void)check_server_compat(offer->release, std::string(server));
    }
  }
  // The order must be usable by a sort whatever the elements hold.
  if (const auto* releases =
          payload->is_object() && payload->contains("releases") ? &(*payload)["releases"] : nullptr;
      releases && releases->is_array()) {
    std::vector<CatalogRelease> list(releases->begin(), releases->end());
    std::stable_sort(list.begin(), list.end(), release_order_less);
    for (size_t i = 1; i < list.size(); ++i)
      if (release_order_less(list[i], list[i - 1])) __builtin_trap();
  }
  return 0;
}
