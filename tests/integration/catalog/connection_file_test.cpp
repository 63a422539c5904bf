// The updater's own read of connection.json when the file is not what the
// connection page wrote: too deep, too large, a FIFO, a folder or a link. An
// unusable file means no known server version, at once and without asking any
// server; a link to a regular file is read as the connection page reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/testing/fake_app.h"
#include "platform/json/json.h"
#include "support/file_faults.h"
#include "support/net/loopback_server.h"
#include "support/temp_dir.h"
#include "updates/release.h"

namespace okd::updates {
namespace {

namespace stdfs = std::filesystem;
using okd::testing::LoopbackServer;
using okd::testing::make_fifo;
using okd::testing::Reply;

void write_bytes(const stdfs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The saved server with a further key whose arrays bring the object to levels
// of nesting, or padded to size bytes.
std::string deep_file(const std::string& origin, std::size_t levels) {
  const std::size_t inner = levels - 1;
  return R"({"last_server":")" + origin + R"(","x":)" + std::string(inner, '[') +
         std::string(inner, ']') + "}";
}
std::string file_of_size(const std::string& origin, std::size_t size) {
  const std::string head = R"({"last_server":")" + origin + R"(","pad":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

constexpr std::size_t kConnectionBound = 65536;

struct FileCase {
  const char* name;
  std::function<void(const stdfs::path& file, const stdfs::path& outside,
                     const std::string& origin)>
      plant;
  bool known;  // the server is asked and its version answered
};

class ConnectionFileForUpdater : public ::testing::TestWithParam<FileCase> {
 protected:
  okd::testing::TempDir tmp_;
  stdfs::path app_dir_ = tmp_.path() / "com.orvane.keth.desktop";
  std::shared_ptr<fw::testing::FakeApp> app_ = std::make_shared<fw::testing::FakeApp>(app_dir_, 1);
};

TEST_P(ConnectionFileForUpdater, UnusableFileMeansNoKnownServer) {
  LoopbackServer server(
      Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})"));
  stdfs::create_directories(app_dir_);
  GetParam().plant(app_dir_ / "connection.json", tmp_.path() / "outside", server.origin());
  NetOptions options;
  options.total_timeout = std::chrono::seconds(10);
  const auto version = connected_server_version(app_, options);
  if (GetParam().known) {
    EXPECT_EQ(version, "1.4.0");
  } else {
    EXPECT_EQ(version, std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFileForUpdater,
    ::testing::Values(
        FileCase{"nesting_at_the_bound",
                 [](const stdfs::path& f, const stdfs::path&, const std::string& origin) {
                   write_bytes(f, deep_file(origin, json::MAX_NESTING));
                 },
                 true},
        FileCase{"nesting_one_past_the_bound",
                 [](const stdfs::path& f, const stdfs::path&, const std::string& origin) {
                   write_bytes(f, deep_file(origin, json::MAX_NESTING + 1));
                 },
                 false},
        FileCase{"size_at_the_bound",
                 [](const stdfs::path& f, const stdfs::path&, const std::string& origin) {
                   write_bytes(f, file_of_size(origin, kConnectionBound));
                 },
                 true},
        FileCase{"one_byte_past_the_size_bound",
                 [](const stdfs::path& f, const stdfs::path&, const std::string& origin) {
                   write_bytes(f, file_of_size(origin, kConnectionBound + 1));
                 },
                 false},
        FileCase{"fifo",
                 [](const stdfs::path& f, const stdfs::path&, const std::string&) { make_fifo(f); },
                 false},
        FileCase{"link_to_a_fifo",
                 [](const stdfs::path& f, const stdfs::path& outside, const std::string&) {
                   okd::testing::link_to_fifo(f, outside);
                 },
                 false},
        FileCase{"folder",
                 [](const stdfs::path& f, const stdfs::path&, const std::string&) {
                   stdfs::create_directories(f);
                 },
                 false},
        FileCase{"link_to_a_saved_connection",
                 [](const stdfs::path& f, const stdfs::path& outside, const std::string& origin) {
                   write_bytes(outside, R"({"last_server":")" + origin + R"("})");
                   stdfs::create_symlink(outside, f);
                 },
                 true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace okd::updates
