// The application framework: builder, managed state, command messages, the
// application handle. Program code uses only this and the other headers of
// this folder; the backend lives in gtk/.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/context.h"
#include "framework/runtime.h"
#include "framework/webview.h"
#include "platform/result.h"

namespace okd::url {
struct Url;
}

namespace okd::fw {

using Json = nlohmann::json;

// Managed state: one shared object per type.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(std::type_index(typeid(T)));
    if (it == items_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> items_;
};

using NavigationHandler = std::function<bool(const url::Url& target)>;

struct WindowOptions {
  std::string label;
  std::string page = "index.html";  // built-in page, relative to the local origin
  std::string title;
  int width = 800;
  int height = 600;
  std::optional<int> min_width;
  std::optional<int> min_height;
  std::string init_script;  // run at document start, main frame, every page
  NavigationHandler on_navigation;
};

// The handle through which program code reaches the running application. It
// outlives every window; copies share one application.
class App {
 public:
  virtual ~App() = default;

  StateRegistry& state() { return state_; }
  template <class T>
  std::shared_ptr<T> state() const {
    return state_.get<T>();
  }

  // Main thread only.
  virtual std::variant<std::shared_ptr<WebviewWindow>, std::string> create_window(
      WindowOptions options) = 0;
  // Main thread only.
  virtual std::shared_ptr<WebviewWindow> get_window(const std::string& label) = 0;

  // The roaming application-data folder joined with the identifier; nothing
  // when the system does not say where it is. Any thread.
  virtual std::optional<std::filesystem::path> app_data_dir() const = 0;

  // Any thread.
  virtual Runtime& runtime() = 0;
  // Runs fn on the main thread. Any thread.
  virtual void run_on_main(std::function<void()> fn) = 0;

 private:
  StateRegistry state_;
};

using AppHandle = std::shared_ptr<App>;

// Answers one page command. Thread-safe; the first answer wins, the page sees
// it on the main thread.
class Resolver {
 public:
  virtual ~Resolver() = default;
  virtual void resolve(Json value) = 0;
  // For an answer whose object keys must reach the page in the order given
  // (Json sorts them). Resolvers that do not serialise may keep the default.
  virtual void resolve_ordered(const nlohmann::ordered_json& value) { resolve(Json(value)); }
  virtual void reject(std::string text) = 0;
};

struct InvokeMessage {
  std::string name;
  Json args;                              // the page's argument object
  std::shared_ptr<WebviewWindow> window;  // the calling window; may be null
  AppHandle app;
  std::shared_ptr<Resolver> resolver;
};

// Answers true when it took the command; the framework answers an untaken
// one with "Command <name> not found".
using InvokeHandler = std::function<bool(InvokeMessage message)>;
// Nothing on success, else the failure text (the framework stops the program).
using SetupStep = std::function<std::optional<std::string>(AppHandle app)>;

class AppBuilder {
 public:
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> value) {
    state_.manage<T>(value);
    managed_.push_back([value](StateRegistry& r) { r.manage<T>(value); });
    return *this;
  }
  AppBuilder& invoke_handler(InvokeHandler handler) {
    handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& setup(SetupStep step) {
    setup_ = std::move(step);
    return *this;
  }

  // Builds the application with the context and runs the event loop until the
  // last window closes. Answers the framework's error text when it cannot.
  std::optional<std::string> build_and_run(AppContext context);

  // What a backend needs from the builder.
  void apply_managed(StateRegistry& registry) const {
    for (auto& f : managed_) f(registry);
  }
  const InvokeHandler& handler() const { return handler_; }
  const SetupStep& setup_step() const { return setup_; }

 private:
  StateRegistry state_;
  std::vector<std::function<void(StateRegistry&)>> managed_;
  InvokeHandler handler_;
  SetupStep setup_;
};

// Argument extraction with the framework's wording of argument errors.
// On failure the error names the key and the command.
Result<std::string> arg_string(const InvokeMessage& m, const char* key);
Result<bool> arg_bool(const InvokeMessage& m, const char* key);
std::string arg_error_text(std::string_view command, std::string_view key, std::string_view why);

}  // namespace okd::fw
