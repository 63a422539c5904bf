#include "framework/assets.h"

#include <brotli/decode.h>

#include <algorithm>

namespace okd::fw {

std::string_view mime_type_for(std::string_view path) {
  struct Type {
    std::string_view ending, mime;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html"},        {".js", "text/javascript"}, {".css", "text/css"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},      {".ico", "image/x-icon"},
      {".json", "application/json"},
  };
  for (const auto& t : kTypes)
    if (path.ends_with(t.ending)) return t.mime;
  return "application/octet-stream";
}

std::optional<std::string> EmbeddedAssetStore::get(std::string_view path) const {
  auto it = std::lower_bound(files_.begin(), files_.end(), path,
                             [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == files_.end() || it->path != path) return std::nullopt;
  std::string out(it->original_size, '\0');
  size_t decoded = out.size();
  if (BrotliDecoderDecompress(it->size, it->data, &decoded,
                              reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != out.size())
    return std::nullopt;
  return out;
}

}  // namespace okd::fw
