// The saved connection: connection.json in the application folder, holding
// the origin of the last server saved on the connection page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "platform/result.h"

namespace okd::app {

inline constexpr std::string_view kConnectionFileName = "connection.json";
// The replacement is written here first and renamed over connection.json.
inline constexpr std::string_view kConnectionTempName = "connection.tmp";
// connection.json holds one origin, a few dozen bytes; a larger file (up to
// this bound, which leaves ample room for keys that someone else added) is
// not one that this program reads.
inline constexpr uint64_t kConnectionFileMaxBytes = 65536;
// The failure text when the system does not say where the application folder is.
inline constexpr std::string_view kNoAppDataDirText = "application data folder is unknown";

struct Saved {
  std::optional<std::string> last_server;  // nothing: nothing saved
};

// The application folder joined with connection.json. Creates the folder and
// its missing parents first; fails with the system's text when it cannot.
Result<std::filesystem::path> connection_file_path(const fw::App& app);

// The file rules: any JSON object (white space around it) whose last_server
// is a string, null or absent. Anything else (not UTF-8, not JSON, a leading
// byte-order mark, not an object, last_server of another type or twice,
// text after the object) reads as nothing saved.
Saved parse_saved(std::string_view bytes);

// The file at path under the file rules; a missing or unreadable file is
// nothing saved, and so is anything but a regular file of at most
// kConnectionFileMaxBytes. A link is followed: the file is the user's, who
// may keep it elsewhere, and only a regular file is read through it.
Saved read_saved_file(const std::filesystem::path& path);

// Fails only when the path cannot be worked out.
Result<Saved> read_saved(const fw::App& app);

// The exact bytes written for origin: 23 bytes longer than the origin.
std::string saved_file_bytes(std::string_view origin);

// {"last_server": text or null}.
Result<fw::Json> load_saved(const fw::App& app);

// Normalises address, clears the main webview's browsing data when the saved
// server changes, writes connection.json and answers the origin. An origin
// whose file would be larger than kConnectionFileMaxBytes fails with the
// system's "File too large" before anything is cleared or written. Runs on the
// main thread; done is called there, possibly after this returns (clearing
// is asynchronous).
void save_server(const fw::AppHandle& app, std::string_view address,
                 std::function<void(Result<std::string>)> done);

// Command entries for the router: extract the arguments from the message and
// answer through its resolver.
void load_saved_command(const fw::InvokeMessage& message);
void save_server_command(const fw::InvokeMessage& message);

}  // namespace okd::app
