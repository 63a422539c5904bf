#include "main/connection/saved.h"

#include <system_error>
#include <utility>

#include "main/answer.h"
#include "main/connection/address.h"
#include "main/connection/connect.h"
#include "platform/fs/fs.h"
#include "platform/fs/temp_file.h"
#include "platform/json/json.h"

namespace okd::app {

namespace {

constexpr const char* kLastServer = "last_server";

// Answers the main-thread continuation of save_server once the browsing data
// is dealt with: works out the path and writes the file.
Result<std::string> write_saved(const fw::App& app, const std::string& origin) {
  auto path = connection_file_path(app);
  if (!is_ok(path)) return std::get<Failure>(std::move(path));
  const auto& file = std::get<std::filesystem::path>(path);
  // A replacement written in place would leave an empty or partial file (and
  // so the saved server lost) when the write fails half way; renaming a
  // complete copy over it keeps the old content until the new one is whole.
  // Another copy of the program saving at the same moment waits for the
  // temporary file instead of emptying it; a wait that runs out fails with
  // the system's text.
  if (auto ec = fs::write_file_atomic(file, file.parent_path() / kConnectionTempName,
                                      saved_file_bytes(origin))) {
    return Failure{ec.message()};
  }
  return origin;
}

}  // namespace

Result<std::filesystem::path> connection_file_path(const fw::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return Failure{std::string(kNoAppDataDirText)};
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return Failure{ec.message()};
  return *dir / kConnectionFileName;
}

Saved parse_saved(std::string_view bytes) {
  // Other keys are skipped whatever they hold, also when they repeat.
  auto value = json::parse_strict_unique_key(bytes, kLastServer);
  if (!value || !value->is_object()) return {};
  auto it = value->find(kLastServer);
  if (it == value->end() || it->is_null()) return {};
  if (!it->is_string()) return {};
  return Saved{it->get<std::string>()};
}

Saved read_saved_file(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path, kConnectionFileMaxBytes, fs::Links::Follow);
  if (auto* text = std::get_if<std::string>(&bytes)) return parse_saved(*text);
  return {};
}

Result<Saved> read_saved(const fw::App& app) {
  auto path = connection_file_path(app);
  if (!is_ok(path)) return std::get<Failure>(std::move(path));
  return read_saved_file(std::get<std::filesystem::path>(path));
}

std::string saved_file_bytes(std::string_view origin) {
  fw::Json record = fw::Json::object();
  record[kLastServer] = std::string(origin);
  return record.dump(2);
}

Result<fw::Json> load_saved(const fw::App& app) {
  auto saved = read_saved(app);
  if (!is_ok(saved)) return std::get<Failure>(std::move(saved));
  fw::Json answer = fw::Json::object();
  const auto& last = std::get<Saved>(saved).last_server;
  answer[kLastServer] = last ? fw::Json(*last) : fw::Json(nullptr);
  return answer;
}

void save_server(const fw::AppHandle& app, std::string_view address,
                 std::function<void(Result<std::string>)> done) {
  auto normalized = normalize_server_address(address);
  if (!is_ok(normalized)) return done(std::get<Failure>(std::move(normalized)));
  std::string origin = origin_of(std::get<url::Url>(normalized));
  // A file that read_saved would refuse would lose the saved server at the
  // next read; refused before anything is cleared or written.
  if (saved_file_bytes(origin).size() > kConnectionFileMaxBytes)
    return done(Failure{std::make_error_code(std::errc::file_too_large).message()});

  // An unreadable or unusable file counts as nothing saved here.
  std::optional<std::string> previous;
  if (auto saved = read_saved(*app); is_ok(saved))
    previous = std::move(std::get<Saved>(saved).last_server);

  if (previous && *previous != origin) {
    if (auto window = main_window(*app)) {
      window->clear_browsing_data(
          [app, origin, done = std::move(done)](std::optional<std::string> error) {
            if (error) return done(Failure{std::move(*error)});
            done(write_saved(*app, origin));
          });
      return;
    }
  }
  done(write_saved(*app, origin));
}

void load_saved_command(const fw::InvokeMessage& message) {
  answer(*message.resolver, load_saved(*message.app));
}

void save_server_command(const fw::InvokeMessage& message) {
  auto address = fw::arg_string(message, "address");
  if (!is_ok(address)) return answer(*message.resolver, std::move(address));
  save_server(message.app, std::get<std::string>(address),
              [resolver = message.resolver](Result<std::string> outcome) {
                answer(*resolver, std::move(outcome));
              });
}

}  // namespace okd::app
