// A FakeApp over a fresh temporary application folder, removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "framework/testing/fake_app.h"

namespace okd::updates::testing {

// The process id and a random number keep test runs that go on at the same time apart.
// create_directories accepts a folder that already exists, so a repeated name would be shared
// without notice.
inline std::filesystem::path make_temp_dir(const std::string& tag) {
  std::random_device rd;
  auto dir = std::filesystem::temp_directory_path() /
             ("okd-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A file that is missing or cannot be opened reads as an empty string, the same as an empty file.
inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  // The unnamed stream closes at the end of the statement, so the text is in the file when the
  // function returns.
  std::ofstream(p, std::ios::binary) << text;
}

class TempAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = make_temp_dir("updates");
    app_dir_ = root_ / "com.orvane.keth.desktop";
    app_ = std::make_shared<fw::testing::FakeApp>(app_dir_, 1);
  }
  void TearDown() override {
    // The application goes before its folder does. With the error code, a failed removal does not
    // throw out of the teardown.
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path updates() const { return app_dir_ / "updates"; }
  std::filesystem::path state_file() const { return updates() / "state.json"; }

  std::filesystem::path root_, app_dir_;
  std::shared_ptr<fw::testing::FakeApp> app_;
};

}  // namespace okd::updates::testing
