// The updater's own read of connection.json when the file is not what the
// connection page wrote: too deep, too large, a FIFO, a folder or a link. An
// unusable file means no known server version, at once and without asking any
// server; a link to a regular file is read as the connection page reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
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
using okd::testing::Reply;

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

// connection.json as the connection page writes it for origin, nested or
// padded.
okd::testing::ReaderFile connection_file(const std::string& origin) {
  return {[origin](std::size_t levels) { return deep_file(origin, levels); },
          [origin](std::size_t size) { return file_of_size(origin, size); },
          R"({"last_server":")" + origin + R"("})", kConnectionBound};
}

class ConnectionFileForUpdater : public ::testing::TestWithParam<okd::testing::UnusableFile> {
 protected:
  okd::testing::TempDir tmp_;
  stdfs::path app_dir_ = tmp_.path() / "com.orvane.keth.desktop";
  std::shared_ptr<fw::testing::FakeApp> app_ = std::make_shared<fw::testing::FakeApp>(app_dir_, 1);
};

TEST_P(ConnectionFileForUpdater, UnusableFileMeansNoKnownServer) {
  using okd::testing::Planting;
  const auto& c = GetParam();
  LoopbackServer server(
      Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})"));
  stdfs::create_directories(app_dir_);
  const stdfs::path file = app_dir_ / "connection.json";
  c.plant(file, tmp_.path() / "outside", connection_file(server.origin()));
  okd::testing::PlantedFifoOpens fifo_opens(file);
  NetOptions options;
  options.total_timeout = std::chrono::seconds(10);

  const auto version = connected_server_version(app_, options);
  if (c.planting == Planting::usable || c.planting == Planting::link_to_a_usable_file) {
    EXPECT_EQ(version, "1.4.0");
  } else {
    EXPECT_EQ(version, std::nullopt);
    EXPECT_EQ(server.request_count(), 0u);
  }
  EXPECT_EQ(fifo_opens.count(), 0) << "the FIFO was opened";
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionFileForUpdater,
                         ::testing::ValuesIn(okd::testing::unusable_files()),
                         okd::testing::unusable_file_name);

}  // namespace
}  // namespace okd::updates
