#include "framework/gtk/view_settings.h"

namespace okd::fw::gtk {

WebKitSettings* new_view_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // The built-in pages are UTF-8 (Turkish texts) and served without a
  // charset parameter, while WebKit would otherwise decode such responses as
  // ISO-8859-1.
  webkit_settings_set_default_charset(settings, "utf-8");
  // No back/forward cache. The program never goes back through the
  // history, so a page kept for that mostly keeps its web process alive:
  // leaving the connection page for the server's held the connection page's
  // whole web process (about 115 MiB) for as long as the server's page was
  // open. Coming back to change the server loads the built-in page anew
  // (from memory), as does a page that a server's page goes back to.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  return settings;
}

void use_classic_scrollbars() {
  // WebKit animates overlay scrollbar indicators and, on a page taller than
  // the window, at times keeps redrawing the whole page for them while
  // nothing moves: several seconds of CPU a minute through software GL.
  // Classic bars are drawn once, and are what the program's webview shows on
  // Windows.
  if (GtkSettings* gtk = gtk_settings_get_default())
    g_object_set(gtk, "gtk-overlay-scrolling", FALSE, nullptr);
}

}  // namespace okd::fw::gtk
