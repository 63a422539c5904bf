#include "framework/gtk/icon.h"

#include <gtk/gtk.h>

#include <fstream>
#include <system_error>

namespace okd::fw::gtk {

std::optional<std::filesystem::path> register_default_icon(const std::string& png,
                                                           const std::string& icon_name) {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("okd-icon-XXXXXX", &error);
  if (!dir) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::filesystem::path folder(dir);
  g_free(dir);
  // The fallback theme "hicolor" is looked up in every search-path folder.
  std::filesystem::path apps = folder / "hicolor" / "256x256" / "apps";
  std::error_code failed;
  std::filesystem::create_directories(apps, failed);
  if (failed) return folder;
  {
    std::ofstream out(apps / (icon_name + ".png"), std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) return folder;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return folder;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  gtk_icon_theme_add_search_path(theme, folder.c_str());
  gtk_window_set_default_icon_name(icon_name.c_str());
  return folder;
}

}  // namespace okd::fw::gtk
