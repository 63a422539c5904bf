#include "framework/gtk/icon.h"

#include <gtk/gtk.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace okd::fw::gtk {
namespace {

// Where the icon lives inside the bundle: a folder of the fallback theme
// "hicolor" below the resource path that the icon theme is given.
constexpr const char* kResourcePath = "/okd/window-icon";
constexpr const char* kThemeFolder = "/256x256/apps/";

void put_u32(std::string& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
void put_u16(std::string& out, std::size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xff);
  out[at + 1] = static_cast<char>(v >> 8);
}
void align(std::string& out, std::size_t to) {
  while (out.size() % to != 0) out.push_back('\0');
}

// The database's hash of a whole key.
uint32_t key_hash(std::string_view key) {
  uint32_t h = 5381;
  for (const char c : key) h = h * 33 + static_cast<uint32_t>(static_cast<signed char>(c));
  return h;
}

}  // namespace

// Layout (all numbers little-endian): a 24-byte header ("GVariant", version
// and options 0, the pointer to the root table), the root hash table (its
// header with no bloom filter and one bucket, the bucket, then one 24-byte
// item per entry), the key texts, the folder lists and the file's value. Each
// entry's key holds only its own part ("/", "a/", "name"); the full key is
// the chain of its parents, and the hash is taken over the full key.
std::string resource_bundle(std::string_view path, std::string_view bytes) {
  struct Entry {
    std::string part;
    std::string full;
  };
  std::vector<Entry> entries{{"/", "/"}};
  for (std::size_t start = 1; start < path.size();) {
    const std::size_t slash = path.find('/', start);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash + 1;
    entries.push_back(
        {std::string(path.substr(start, end - start)), std::string(path.substr(0, end))});
    start = end;
  }
  const std::size_t n = entries.size();

  constexpr std::size_t kHeader = 24, kItem = 24;
  const std::size_t table = kHeader, items = table + 8 + 4;
  std::string out(items + n * kItem, '\0');
  std::memcpy(out.data(), "GVariant", 8);
  put_u32(out, 16, static_cast<uint32_t>(table));
  put_u32(out, 20, static_cast<uint32_t>(out.size()));
  put_u32(out, table, 0);      // no bloom filter
  put_u32(out, table + 4, 1);  // one bucket, starting at the first item
  put_u32(out, table + 8, 0);

  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t item = items + i * kItem;
    put_u32(out, item, key_hash(entries[i].full));
    put_u32(out, item + 4, i == 0 ? 0xffffffffu : static_cast<uint32_t>(i - 1));
    put_u32(out, item + 8, static_cast<uint32_t>(out.size()));
    put_u16(out, item + 12, static_cast<uint16_t>(entries[i].part.size()));
    out += entries[i].part;
  }
  // Each folder lists its one child by item number.
  align(out, 4);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const std::size_t item = items + i * kItem;
    out[item + 14] = 'L';
    put_u32(out, item + 16, static_cast<uint32_t>(out.size()));
    out.append(4, '\0');
    put_u32(out, out.size() - 4, static_cast<uint32_t>(i + 1));
    put_u32(out, item + 20, static_cast<uint32_t>(out.size()));
  }
  // The file: a variant holding (size, flags, data), as GResource reads it;
  // the data carries a NUL after the bytes, which the reader takes off.
  align(out, 8);
  std::string stored(bytes);
  stored.push_back('\0');
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, stored.data(), stored.size(), 1);
  GVariant* value = g_variant_ref_sink(g_variant_new_variant(
      g_variant_new("(uu@ay)", static_cast<guint32>(bytes.size()), 0u, data)));
  const std::size_t item = items + (n - 1) * kItem;
  out[item + 14] = 'v';
  put_u32(out, item + 16, static_cast<uint32_t>(out.size()));
  out.append(static_cast<const char*>(g_variant_get_data(value)), g_variant_get_size(value));
  put_u32(out, item + 20, static_cast<uint32_t>(out.size()));
  g_variant_unref(value);
  return out;
}

bool register_default_icon(const std::string& png, const std::string& icon_name) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  const std::string bundle =
      resource_bundle(std::string(kResourcePath) + kThemeFolder + icon_name + ".png", png);
  GBytes* bytes = g_bytes_new(bundle.data(), bundle.size());
  GError* error = nullptr;
  GResource* resource = g_resource_new_from_data(bytes, &error);
  g_bytes_unref(bytes);
  if (!resource) {
    g_clear_error(&error);
    return false;
  }
  // Registered for the rest of the process, as the icon is needed that long.
  g_resources_register(resource);
  g_resource_unref(resource);
  gtk_icon_theme_add_resource_path(gtk_icon_theme_get_for_display(display), kResourcePath);
  gtk_window_set_default_icon_name(icon_name.c_str());
  return true;
}

}  // namespace okd::fw::gtk
