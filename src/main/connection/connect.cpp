#include "main/connection/connect.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "main/answer.h"
#include "main/connection/address.h"
#include "platform/url/url.h"

namespace okd::app {

namespace {

constexpr std::string_view kUiPath = "/ui/";
constexpr std::string_view kNoCurrentText = "state not managed: Current";
constexpr std::string_view kBadTargetText = "invalid URL";

// The last steps of connect, once the browsing data is dealt with.
Result<std::monostate> open_ui(fw::WebviewWindow& window, const std::string& origin) {
  std::string target = origin + std::string(kUiPath);
  auto url = url::parse(target);
  if (!url) return Failure{std::string(kBadTargetText) + ": " + target};
  if (auto error = window.navigate(url->href())) return Failure{std::move(*error)};
  return std::monostate{};
}

}  // namespace

std::shared_ptr<fw::WebviewWindow> main_window(fw::App& app) {
  auto window = app.get_window(std::string(kMainWindowLabel));
  if (!window || window->webview_label() != kMainWindowLabel) return nullptr;
  return window;
}

void connect(const fw::AppHandle& app, const std::shared_ptr<Current>& current,
             std::string_view address, std::function<void(Result<std::monostate>)> done) {
  auto normalized = normalize_server_address(address);
  if (!is_ok(normalized)) return done(std::get<Failure>(std::move(normalized)));
  std::string origin = origin_of(std::get<url::Url>(normalized));

  auto window = main_window(*app);
  if (!window) return done(Failure{std::string(kNoMainWindowText)});

  // The copy is made before the lock so that nothing under it can throw but
  // the lock itself; the lock is never held while the webview works.
  std::optional<std::string> previous;
  std::optional<std::string> next = origin;
  try {
    std::lock_guard lock(current->lock);
    previous = std::exchange(current->value, std::move(next));
  } catch (const std::system_error& e) {
    return done(Failure{e.code().message()});
  }

  if (previous && *previous != origin) {
    window->clear_browsing_data(
        [window, origin, done = std::move(done)](std::optional<std::string> error) {
          if (error) return done(Failure{std::move(*error)});
          done(open_ui(*window, origin));
        });
    return;
  }
  done(open_ui(*window, origin));
}

void connect_command(const fw::InvokeMessage& message) {
  auto reply = [resolver = message.resolver](Result<std::monostate> outcome) {
    answer(*resolver, std::move(outcome));
  };
  auto current = message.app->state<Current>();
  if (!current) return reply(Failure{std::string(kNoCurrentText)});
  auto address = fw::arg_string(message, "address");
  if (!is_ok(address)) return reply(std::get<Failure>(std::move(address)));
  connect(message.app, current, std::get<std::string>(address), std::move(reply));
}

}  // namespace okd::app
