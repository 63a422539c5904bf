// The application context: the read-only record built once before the event
// loop and kept by the framework for the life of the process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.h"
#include "framework/assets.h"

namespace okd::fw {

struct RgbaImage {
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, rows top-down
  uint32_t width = 0;
  uint32_t height = 0;
};

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;  // the application folder's name
  std::string content_security_policy;
  bool freeze_prototype = true;
  bool global_bridge = true;
};

struct AppContext {
  Config config;
  const AssetStore* assets = nullptr;  // the embedded pages; static storage
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::string> default_window_icon_png;  // the same icon as PNG bytes
  PackageInfo package;
  Acl acl;
};

// Names of the framework's local origin. The custom scheme serves the built-in
// pages; the http form with the asset host is what a backend without custom
// schemes would serve on, and counts as local too.
inline constexpr std::string_view kLocalScheme = "okapp";  // 5 letters
inline constexpr std::string_view kLocalSchemeHost = "localhost";
inline constexpr std::string_view kLocalAssetHost = "okapp.localhost";      // 15 characters
inline constexpr std::string_view kIpcHttpOrigin = "http://okd.localhost";  // 20 characters

// The page-side global that carries the command bridge: window.<name>.invoke(name, args).
inline constexpr std::string_view kBridgeGlobal = "__OKD_BRIDGE__";

// True for addresses served from the built-in pages: the local scheme with
// its host, or any scheme on the local asset host.
bool is_local_url(std::string_view url);

// Whether a document at sender can be the one the main frame shows at
// current: both built-in pages, or both of one origin (an opaque origin
// matches nothing). A page may change its own path, query and fragment, so
// more than the origin cannot be compared.
bool same_document_origin(std::string_view sender, const std::optional<std::string>& current);

}  // namespace okd::fw
