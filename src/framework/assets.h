// The built-in pages, embedded Brotli-compressed at build time.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace okd::fw {

class AssetStore {
 public:
  virtual ~AssetStore() = default;
  // The decompressed bytes of the file at path ("/index.html"), or nothing.
  virtual std::optional<std::string> get(std::string_view path) const = 0;
};

// MIME type by file name ending, for serving. Text types are UTF-8.
std::string_view mime_type_for(std::string_view path);

// One file as the build tool embeds it.
struct EmbeddedFile {
  std::string_view path;  // "/index.html"
  const unsigned char* data;
  std::size_t size;           // compressed bytes
  std::size_t original_size;  // bytes after decompression
};

// A store over a table sorted by path (byte order), as the build tool writes
// it. Decompresses on every lookup; nothing is cached.
class EmbeddedAssetStore : public AssetStore {
 public:
  constexpr explicit EmbeddedAssetStore(std::span<const EmbeddedFile> sorted) : files_(sorted) {}
  std::optional<std::string> get(std::string_view path) const override;
  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  std::span<const EmbeddedFile> files_;
};

}  // namespace okd::fw
