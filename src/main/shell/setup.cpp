#include "main/shell/setup.h"

#include <nlohmann/json.hpp>

#include "framework/context.h"
#include "main/connection/connect.h"
#include "main/shell/guard.h"
#include "updates/background.h"
#include "updates/state.h"

namespace okd::app {

namespace {

std::string quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

}  // namespace

std::string change_server_home() {
  return "http://" + std::string(fw::kLocalAssetHost) + "/index.html?change=1";
}

std::string startup_script(std::string_view home, std::string_view version, uint64_t build) {
  return "window.__ORVANE_DESKTOP__ = Object.freeze({ home: " + quoted(home) +
         ", version: " + quoted(version) + ", build: " + std::to_string(build) +
         ", externalOAuth: true });";
}

std::string startup_script() {
  return startup_script(change_server_home(), updates::APP_VERSION, updates::app_build_number());
}

fw::WindowOptions main_window_options(std::shared_ptr<Current> current) {
  fw::WindowOptions options;
  // The label by which connect and save_server find this window again.
  options.label = std::string(kMainWindowLabel);
  options.page = "index.html";
  options.title = std::string(kProductName);
  options.width = 1366;
  options.height = 768;
  options.min_width = 1024;
  options.min_height = 640;
  options.init_script = startup_script();
  options.on_navigation = [current = std::move(current)](const url::Url& target) {
    return on_navigation_once(current, target);
  };
  return options;
}

std::optional<std::string> setup(const fw::AppHandle& app, std::shared_ptr<Current> current) {
  // Before the window exists: the first pass may run while it is being built.
  updates::auto_update_loop(app);

  auto created = app->create_window(main_window_options(std::move(current)));
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  return std::nullopt;
}

}  // namespace okd::app
