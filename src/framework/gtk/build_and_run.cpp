// AppBuilder::build_and_run on GTK: one GtkApplication, the setup step when
// it activates, and the end of the process when its last window closes.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "framework/gtk/backend.h"
#include "framework/gtk/paths.h"

namespace okd::fw {
namespace {

struct Launch {
  const AppBuilder* builder = nullptr;
  AppContext context;
  gtk::BackendOptions options;
  std::shared_ptr<gtk::GtkApp> app;
  bool activated = false;
};

// Ends the process at once: worker tasks may still be running (a download,
// a server test) and must not hold up the exit or run into the teardown of
// static objects.
[[noreturn]] void end_process(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

[[noreturn]] void setup_failed(const char* why) {
  std::fprintf(stderr, "error while running the application's setup step: %s\n", why);
  end_process(101);
}

void activate(Launch& launch) {
  launch.app =
      gtk::GtkApp::create(std::move(launch.context), launch.builder->handler(), launch.options);
  launch.builder->apply_managed(launch.app->state());
  const auto& context = launch.app->context();
  if (context.default_window_icon_png)
    gtk::register_default_icon(*context.default_window_icon_png, context.config.identifier);
  if (const auto& setup = launch.builder->setup_step()) {
    if (auto error = setup(launch.app)) setup_failed(error->c_str());
  }
}

// Called from GLib: an exception is a failed setup, never an unwind through
// GLib's frames.
void on_activate(GtkApplication*, gpointer data) {
  auto& launch = *static_cast<Launch*>(data);
  if (launch.activated) return;  // a second activation never runs setup again
  launch.activated = true;
  try {
    activate(launch);
  } catch (const std::exception& e) {
    setup_failed(e.what());
  } catch (...) {
    setup_failed("unknown exception");
  }
}

}  // namespace

std::optional<std::string> AppBuilder::build_and_run(AppContext context) {
  if (!gtk_init_check()) return std::string("failed to initialise GTK: no display to open");

  const std::string identifier = context.config.identifier;
  Launch launch;
  launch.builder = this;
  launch.context = std::move(context);
  if (auto config = gtk::xdg_config_home()) launch.options.app_data_dir = *config / identifier;
  auto data = gtk::xdg_data_home();
  auto cache = gtk::xdg_cache_home();
  if (data && cache) {
    launch.options.session_data_dir = *data / identifier;
    launch.options.session_cache_dir = *cache / identifier;
  }

  // Not unique: a second start is a second process, never a message to the
  // first (tests run several at once).
  GtkApplication* application = gtk_application_new(
      g_application_id_is_valid(identifier.c_str()) ? identifier.c_str() : nullptr,
      G_APPLICATION_NON_UNIQUE);
  launch.options.application = application;
  g_signal_connect(application, "activate", G_CALLBACK(on_activate), &launch);
  int status = g_application_run(G_APPLICATION(application), 0, nullptr);

  // The last window is gone. Let WebKit's processes hear that their views
  // went away, then end.
  if (launch.app) launch.app->shutdown();
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
  end_process(status);
}

}  // namespace okd::fw
