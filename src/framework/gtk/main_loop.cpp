#include "framework/gtk/main_loop.h"

#include <glib.h>

#include <utility>

namespace okd::fw::gtk {

void post_to_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        run_from_main_loop(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace okd::fw::gtk
