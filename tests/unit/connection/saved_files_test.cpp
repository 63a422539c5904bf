// connection.json and connection.tmp when they are not what the program
// wrote: too deep, too large, a FIFO, a folder, a link, or a write that fails
// after the temporary file. load_saved answers null for every unusable file
// and never blocks; save_server never writes through a link and leaves no
// temporary file behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "framework/testing/fake_app.h"
#include "main/connection/saved.h"
#include "platform/json/json.h"
#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace okd::app {
namespace {

namespace stdfs = std::filesystem;
using fw::Json;
using okd::testing::kind_of;

std::string read_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const std::string kSaved = "http://127.0.0.1:8000";
const std::string kSavedFile = saved_file_bytes(kSaved);

// A saved connection whose further key holds arrays that bring the object to
// levels of nesting.
std::string deep_file(std::size_t levels) {
  const std::size_t inner = levels - 1;
  return R"({"last_server":")" + kSaved + R"(","x":)" + std::string(inner, '[') +
         std::string(inner, ']') + "}";
}

std::string file_of_size(std::size_t size) {
  const std::string head = R"({"last_server":")" + kSaved + R"(","pad":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// The application folder inside a temporary folder; outside() lies beside it.
class SavedFiles : public ::testing::Test {
 protected:
  void SetUp() override { stdfs::create_directories(dir()); }
  stdfs::path dir() const { return tmp_.path() / "com.orvane.keth.desktop"; }
  stdfs::path file() const { return dir() / "connection.json"; }
  stdfs::path temp() const { return dir() / "connection.tmp"; }
  stdfs::path outside() const { return tmp_.path() / "outside"; }

  Json loaded() {
    auto answer = load_saved(*app_);
    EXPECT_TRUE(is_ok(answer));
    return is_ok(answer) ? std::get<Json>(answer)["last_server"] : Json("(failed)");
  }
  // save_server's answer: the origin, or the failure text prefixed by "!".
  std::string save(std::string_view address) {
    std::string out = "(no answer)";
    save_server(app_, address, [&](Result<std::string> r) {
      out = is_ok(r) ? std::get<std::string>(r) : "!" + failure_text(r);
    });
    app_->drain();
    return out;
  }

  okd::testing::TempDir tmp_;
  std::shared_ptr<fw::testing::FakeApp> app_ = std::make_shared<fw::testing::FakeApp>(dir());
};

// connection.json as the connection page writes it, nested or padded.
okd::testing::ReaderFile saved_file() {
  return {deep_file, file_of_size, kSavedFile, kConnectionFileMaxBytes};
}

class SavedFileRead : public SavedFiles,
                      public ::testing::WithParamInterface<okd::testing::UnusableFile> {};

// Reading answers at once, never opens a FIFO and changes nothing; the next
// save then writes a regular file in place of whatever stood there, and what
// a link pointed to stays as it was. The user's own file may be kept
// elsewhere: a link to a regular file is read.
TEST_P(SavedFileRead, AnswersWithoutBlockingAndTheNextSaveReplacesIt) {
  using okd::testing::Planting;
  const auto& c = GetParam();
  c.plant(file(), outside(), saved_file());
  const std::string kind = kind_of(file());
  const auto outside_before = okd::testing::snapshot(outside());
  okd::testing::PlantedFifoOpens fifo_opens(file());

  const bool used = c.planting == Planting::usable || c.planting == Planting::link_to_a_usable_file;
  EXPECT_EQ(loaded(), used ? Json(kSaved) : Json(nullptr));
  EXPECT_EQ(kind_of(file()), kind);
  EXPECT_EQ(fifo_opens.count(), 0) << "the FIFO was opened";

  const bool folder = kind == "folder";
  EXPECT_EQ(save("100.101.102.103:8000"),
            folder ? "!" + std::make_error_code(std::errc::is_a_directory).message()
                   : "http://100.101.102.103:8000");
  if (!folder) {
    EXPECT_EQ(kind_of(file()), "file");
    EXPECT_EQ(read_bytes(file()), saved_file_bytes("http://100.101.102.103:8000"));
  }
  EXPECT_EQ(kind_of(temp()), "missing");
  EXPECT_EQ(okd::testing::snapshot(outside()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedFileRead, ::testing::ValuesIn(okd::testing::unusable_files()),
                         okd::testing::unusable_file_name);

class SavedTempFile : public SavedFiles,
                      public ::testing::WithParamInterface<okd::testing::Planted> {};

// Whatever stands at connection.tmp is replaced by a new file: a link or a
// second name of another file is never written through, a FIFO never waited
// on.
TEST_P(SavedTempFile, IsCreatedAfresh) {
  okd::testing::put_file(file(), kSavedFile);
  GetParam().plant(temp(), outside());
  const auto before = okd::testing::snapshot(outside());

  EXPECT_EQ(save("100.101.102.103:8000"), "http://100.101.102.103:8000");
  EXPECT_EQ(read_bytes(file()), saved_file_bytes("http://100.101.102.103:8000"));
  EXPECT_EQ(kind_of(temp()), "missing");
  EXPECT_EQ(okd::testing::snapshot(outside()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, SavedTempFile,
                         ::testing::ValuesIn(okd::testing::planted_at_temporary_names()),
                         okd::testing::planted_name);

// A write that fails part way (the file may not grow past 16 bytes, as on a
// full disk) answers the system's text and removes connection.tmp; the saved
// server stays.
TEST_F(SavedFiles, WriteFailingPartWayRemovesTheTemporaryFile) {
  okd::testing::put_file(file(), kSavedFile);
  std::string answer;
  {
    okd::testing::FileSizeLimit limit(16);
    answer = save("100.101.102.103:8000");
  }
  EXPECT_EQ(answer, "!" + std::make_error_code(std::errc::file_too_large).message());
  EXPECT_EQ(read_bytes(file()), kSavedFile);
  EXPECT_EQ(kind_of(temp()), "missing");
}

// The temporary file is whole, but it cannot take the file's place (a folder
// with content stands there): the system's text, and no connection.tmp left.
TEST_F(SavedFiles, RenameFailingAfterTheTemporaryFileRemovesIt) {
  stdfs::create_directories(file());
  okd::testing::put_file(file() / "inside", "kept");
  const std::string answer = save("100.101.102.103:8000");
  ASSERT_EQ(answer.substr(0, 1), "!");
  EXPECT_GT(answer.size(), 1u);
  EXPECT_EQ(read_bytes(file() / "inside"), "kept");
  EXPECT_EQ(kind_of(temp()), "missing");
}

}  // namespace
}  // namespace okd::app
