// The built-in pages, embedded Brotli-compressed at build time.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace okd::fw {

class AssetStore {
 public:
  virtual ~AssetStore() = default;
  // The decompressed bytes of the file at path ("/index.html"), or nothing.
  virtual std::optional<std::string> get(std::string_view path) const = 0;
};

// MIME type by file name ending, for serving.
std::string_view mime_type_for(std::string_view path);

}  // namespace okd::fw
