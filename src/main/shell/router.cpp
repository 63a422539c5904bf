#include "main/shell/router.h"

#include <string_view>
#include <utility>
#include <vector>

#include "main/answer.h"
#include "main/connection/connect.h"
#include "main/connection/saved.h"
#include "main/connection/server_test.h"
#include "main/tailscale/commands.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/install.h"
#include "updates/preferences.h"
#include "updates/status.h"

namespace okd::app {

namespace {

// A command entry: extracts its arguments from the message, runs the body
// and answers through the message's resolver (possibly later).
using Body = void (*)(const fw::InvokeMessage&);

enum class Kind { AtOnce, Task };

struct Route {
  std::string_view name;
  Kind kind;
  Body body;
};

// The updater's entries without arguments: each needs the calling window for
// its page check.
template <Result<updates::UpdateState> (*Operation)(const fw::AppHandle&, const fw::WebviewWindow&)>
void window_command(const fw::InvokeMessage& m) {
  auto window = calling_window(m);
  if (!is_ok(window)) return answer(*m.resolver, Failure{failure_text(window)});
  answer(*m.resolver, Operation(m.app, *std::get<0>(window)));
}

void update_preferences_command(const fw::InvokeMessage& m) {
  auto args = preference_args(m);
  if (!is_ok(args)) return answer(*m.resolver, Failure{failure_text(args)});
  auto window = calling_window(m);
  if (!is_ok(window)) return answer(*m.resolver, Failure{failure_text(window)});
  auto& a = std::get<PreferenceArgs>(args);
  answer(*m.resolver, updates::update_preferences(m.app, *std::get<0>(window),
                                                  {std::move(a.source), std::move(a.channel),
                                                   a.auto_check, a.auto_download}));
}

// The program's twelve commands, each with its subsystem's entry. Entries take
// their arguments with fw::arg_string / fw::arg_bool, whose failure is the
// framework's argument error. A name that is not listed here is not handled.
const std::vector<Route> kRoutes = {
    {"connect", Kind::AtOnce, &connect_command},
    {"load_saved", Kind::AtOnce, &load_saved_command},
    {"save_server", Kind::AtOnce, &save_server_command},
    {"test_server", Kind::Task, &test_server_command},
    // Runs the Tailscale client, which may take up to its time limit: as a
    // task, so that the window's thread is never held up.
    {"tailscale_info", Kind::Task, &tailscale_info_command},
    {"helper_available", Kind::AtOnce, &helper_available_command},
    {"run_tailscale_helper", Kind::AtOnce, &run_tailscale_helper_command},
    {"update_check", Kind::Task, &window_command<&updates::update_check>},
    {"update_download", Kind::Task, &window_command<&updates::update_download>},
    {"update_install", Kind::Task, &window_command<&updates::update_install>},
    {"update_status", Kind::AtOnce, &window_command<&updates::update_status>},
    {"update_preferences", Kind::AtOnce, &update_preferences_command},
};

const Route* find_route(std::string_view name) {
  if (name.size() < 7 || name.size() > 20) return nullptr;
  for (const Route& route : kRoutes)
    if (route.name.size() == name.size() && route.name == name) return &route;
  return nullptr;
}

}  // namespace

Result<std::shared_ptr<fw::WebviewWindow>> calling_window(const fw::InvokeMessage& m) {
  if (!m.window) return Failure{std::string(kNoWindowText)};
  return m.window;
}

Result<PreferenceArgs> preference_args(const fw::InvokeMessage& m) {
  PreferenceArgs out;
  auto source = fw::arg_string(m, "source");
  if (!is_ok(source)) return std::get<Failure>(std::move(source));
  out.source = std::get<std::string>(std::move(source));
  auto channel = fw::arg_string(m, "channel");
  if (!is_ok(channel)) return std::get<Failure>(std::move(channel));
  out.channel = std::get<std::string>(std::move(channel));
  auto auto_check = fw::arg_bool(m, "autoCheck");
  if (!is_ok(auto_check)) return std::get<Failure>(auto_check);
  out.auto_check = std::get<bool>(auto_check);
  auto auto_download = fw::arg_bool(m, "autoDownload");
  if (!is_ok(auto_download)) return std::get<Failure>(auto_download);
  out.auto_download = std::get<bool>(auto_download);
  return out;
}

std::vector<RoutedCommand> routed_commands() {
  std::vector<RoutedCommand> out;
  for (const Route& route : kRoutes) out.push_back({route.name, route.kind == Kind::Task});
  return out;
}

bool invoke_handler(fw::InvokeMessage message) {
  const Route* route = find_route(message.name);
  if (!route) return false;
  if (route->kind == Kind::AtOnce) {
    route->body(message);
    return true;
  }
  // Task commands run on the runtime; the router does not wait for them.
  Body body = route->body;
  fw::AppHandle app = message.app;
  app->runtime().spawn([body, m = std::move(message)]() mutable { body(m); });
  return true;
}

bool invoke_handler_once(fw::InvokeMessage message) {
  return invoke_handler(std::move(message));
}

}  // namespace okd::app
