/*
 * Checks lookup of Brotli-compressed files by path and the choice of MIME type from a path's
 * ending. compress() makes real streams at run time, so the store has to decompress them and
 * compare the result with the recorded size before it returns any text.
 */
#include "framework/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <vector>

namespace okd::fw {
namespace {

std::vector<unsigned char> compress(std::string_view text) {
  // Passed in as the buffer's capacity, size comes back as the number of bytes written, which the
  // resize below relies on.
  size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::vector<unsigned char> out(size);
  EXPECT_TRUE(BrotliEncoderCompress(
      BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
      reinterpret_cast<const uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssetStore, FindsSortedKeysAndRefusesDamage) {
  const std::string css = "body { color: red; }\n";
  const std::string html = "<!doctype html><title>Orvane Keth</title>";
  const auto css_z = compress(css);
  const auto html_z = compress(html);
  const auto empty_z = compress("");
  // Rows stay in ascending key order, as the test's name requires. Each holds the key, the
  // compressed bytes, their count and the decompressed size; the pointers borrow from the vectors
  // above.
  const EmbeddedFile files[] = {
      {"/a.css", css_z.data(), css_z.size(), css.size()},
      {"/empty.js", empty_z.data(), empty_z.size(), 0},
      {"/index.html", html_z.data(), html_z.size(), html.size()},
      // Stored size that disagrees with the data: never served half.
      {"/wrong.html", html_z.data(), html_z.size(), html.size() + 1},
      {"/zz.html", css_z.data(), css_z.size() / 2, css.size()},
  };
  EmbeddedAssetStore store{files};
  EXPECT_EQ(store.get("/a.css"), css);
  EXPECT_EQ(store.get("/index.html"), html);
  // An empty file is found and gives an empty string, distinct from the nullopt of a missing one.
  EXPECT_EQ(store.get("/empty.js"), std::string());
  EXPECT_EQ(store.get("/wrong.html"), std::nullopt);
  EXPECT_EQ(store.get("/zz.html"), std::nullopt);  // truncated stream
  EXPECT_EQ(store.get("index.html"), std::nullopt);
  EXPECT_EQ(store.get("/INDEX.HTML"), std::nullopt);
  EXPECT_EQ(store.get("/missing"), std::nullopt);
  EXPECT_EQ(store.get(""), std::nullopt);
}

TEST(MimeTypeFor, ByEnding) {
  struct Case {
    const char* path;
    const char* mime;
  };
  // The dot is part of the ending, so "/html" falls back to the generic type.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/connect.js", "text/javascript"},
      {"/connect.css", "text/css"},
      {"/logo-drop.svg", "image/svg+xml"},
      {"/icon.png", "image/png"},
      {"/x.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/html", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(mime_type_for(c.path), c.mime) << c.path;
}

}  // namespace
}  // namespace okd::fw
