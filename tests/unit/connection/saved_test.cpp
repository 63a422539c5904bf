#include "main/connection/saved.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "deferred_window.h"
#include "framework/testing/fake_app.h"
#include "platform/fs/fs.h"
#include "support/temp_dir.h"

namespace okd::app {
namespace {

namespace stdfs = std::filesystem;
using fw::Json;
using fw::testing::FakeApp;
using fw::testing::FakeWindow;
using fw::testing::RecordingResolver;

using okd::testing::TempDir;

void write_bytes(const stdfs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::optional<std::string> read_bytes(const stdfs::path& p) {
  auto r = fs::read_file(p);
  if (auto* s = std::get_if<std::string>(&r)) return *s;
  return std::nullopt;
}

// An application whose folder does not exist yet, two levels below the
// temporary folder, so that creating it with its parents is exercised.
class SavedTest : public ::testing::Test {
 protected:
  stdfs::path dir() const { return tmp_.path() / "config" / "com.orvane.keth.desktop"; }
  stdfs::path file() const { return dir() / "connection.json"; }
  void put(std::string_view bytes) {
    stdfs::create_directories(dir());
    write_bytes(file(), bytes);
  }

  struct Outcome {
    std::optional<Json> value;
    std::optional<std::string> error;
  };
  // Runs save_server and lets the main-thread work finish; exactly one answer.
  Outcome save(std::string_view address) {
    Outcome o;
    int answers = 0;
    save_server(app_, address, [&](Result<std::string> out) {
      ++answers;
      if (is_ok(out))
        o.value = Json(std::get<std::string>(out));
      else
        o.error = failure_text(out);
    });
    app_->drain();
    EXPECT_EQ(answers, 1);
    return o;
  }

  TempDir tmp_;
  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>(dir());
};

TEST(SavedFile, WrittenFormIsTheIndentedRecord) {
  const std::string origin = "http://100.101.102.103:8000";
  const std::string bytes = saved_file_bytes(origin);
  EXPECT_EQ(bytes, "{\n  \"last_server\": \"http://100.101.102.103:8000\"\n}");
  EXPECT_EQ(bytes.size(), origin.size() + 23);
  EXPECT_EQ(saved_file_bytes("").size(), 23u);
}

struct FileCase {
  const char* name;
  std::optional<std::string> content;  // nothing: no file
  Json answer;                         // last_server as load_saved answers it
};

class FileRules : public SavedTest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(FileRules, LoadSavedAnswers) {
  const auto& c = GetParam();
  if (c.content) put(*c.content);
  auto answer = load_saved(*app_);
  ASSERT_TRUE(is_ok(answer)) << failure_text(answer);
  EXPECT_EQ(std::get<Json>(answer), Json({{"last_server", c.answer}})) << c.name;
  // Reading creates the folder, never the file.
  EXPECT_TRUE(stdfs::is_directory(dir()));
  EXPECT_EQ(stdfs::exists(file()), c.content.has_value());
}

const Json kNull = nullptr;
const Json kHost = "http://h:1";

INSTANTIATE_TEST_SUITE_P(
    Cases, FileRules,
    ::testing::Values(
        FileCase{"missing", std::nullopt, kNull},
        FileCase{"written_form", "{\n  \"last_server\": \"http://h:1\"\n}", kHost},
        FileCase{"compact", R"({"last_server":"http://h:1"})", kHost},
        FileCase{"white_space_and_crlf_around", " \r\n\t{\"last_server\": \"http://h:1\"}\r\n \t",
                 kHost},
        FileCase{"other_keys_skipped", R"({"a":[1,{"b":null}],"last_server":"http://h:1","z":{}})",
                 kHost},
        FileCase{"other_key_repeated", R"({"a":1,"a":2,"last_server":"http://h:1"})", kHost},
        FileCase{"value_not_examined", R"({"last_server":"  not an origin/"})", "  not an origin/"},
        FileCase{"escapes_kept", R"({"last_server":"a\"b\u00e7"})", "a\"b\xC3\xA7"},
        FileCase{"empty_text", R"({"last_server":""})", ""},
        FileCase{"null", R"({"last_server":null})", kNull},
        FileCase{"absent", R"({"other":"http://h:1"})", kNull},
        FileCase{"empty_object", "{}", kNull},
        FileCase{"key_case_differs", R"({"Last_Server":"http://h:1"})", kNull},
        FileCase{"only_nested", R"({"o":{"last_server":"http://h:1"}})", kNull},
        FileCase{"twice", R"({"last_server":"http://h:1","last_server":"http://h:1"})", kNull},
        FileCase{"twice_null_first", R"({"last_server":null,"last_server":"http://h:1"})", kNull},
        FileCase{"number", R"({"last_server":1})", kNull},
        FileCase{"boolean", R"({"last_server":true})", kNull},
        FileCase{"array_value", R"({"last_server":["http://h:1"]})", kNull},
        FileCase{"top_level_array", R"([{"last_server":"http://h:1"}])", kNull},
        FileCase{"top_level_string", R"("http://h:1")", kNull},
        FileCase{"text_after_object", R"({"last_server":"http://h:1"}x)", kNull},
        FileCase{"second_object", R"({"last_server":"http://h:1"}{})", kNull},
        FileCase{"nul_after_object", std::string("{\"last_server\":\"http://h:1\"}\0", 29), kNull},
        FileCase{"byte_order_mark", "\xEF\xBB\xBF{\"last_server\":\"http://h:1\"}", kNull},
        FileCase{"not_utf8", "{\"last_server\":\"http://h\xFF:1\"}", kNull},
        FileCase{"latin1_text", "{\"last_server\":\"http://\xE7:1\"}", kNull},
        FileCase{"not_json", "last_server=http://h:1", kNull},
        FileCase{"truncated", "{\n  \"last_server\": \"http://h", kNull},
        FileCase{"empty_file", "", kNull},
        FileCase{"comment", "{\"last_server\":\"http://h:1\"} // saved", kNull}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedTest, UnreadableFileIsNothingSaved) {
  stdfs::create_directories(file());  // a folder where the file should be
  auto answer = load_saved(*app_);
  ASSERT_TRUE(is_ok(answer));
  EXPECT_EQ(std::get<Json>(answer)["last_server"], kNull);
}

TEST(SavedFolder, UnknownFolderFailsBothCommands) {
  auto app = std::make_shared<FakeApp>(std::nullopt);
  auto loaded = load_saved(*app);
  ASSERT_FALSE(is_ok(loaded));
  EXPECT_EQ(failure_text(loaded), kNoAppDataDirText);

  std::optional<Result<std::string>> saved;
  app->add_window("main");
  save_server(app, "127.0.0.1:8000", [&](Result<std::string> r) { saved = std::move(r); });
  ASSERT_TRUE(saved);
  ASSERT_FALSE(is_ok(*saved));
  EXPECT_EQ(failure_text(*saved), kNoAppDataDirText);
  EXPECT_EQ(std::static_pointer_cast<FakeWindow>(app->get_window("main"))->clear_count, 0);
}

TEST(SavedFolder, FolderThatCannotBeCreatedFailsWithTheSystemText) {
  TempDir tmp;
  write_bytes(tmp.path() / "config", "a file, not a folder");
  auto app = std::make_shared<FakeApp>(tmp.path() / "config" / "com.orvane.keth.desktop");
  auto loaded = load_saved(*app);
  ASSERT_FALSE(is_ok(loaded));
  EXPECT_EQ(failure_text(loaded), std::make_error_code(std::errc::not_a_directory).message());
}

// save_server: what it answers, whether it clears, what the file holds after.
struct SaveCase {
  const char* name;
  std::optional<std::string> before;  // the file's bytes; nothing: no file
  std::string address;
  bool window;                               // a window labelled "main" exists
  std::optional<std::string> clear_failure;  // the clearing reports this
  std::optional<std::string> answer;         // the origin answered; nothing: failure
  std::optional<std::string> failure;
  int clears;
  std::optional<std::string> after;  // the file's bytes afterwards
};

const std::string kLocal = "http://127.0.0.1:8000";
const std::string kRemote = "http://100.101.102.103:8000";
// An address with a host of n characters; its origin is n + 12 long.
std::string long_address(size_t n) {
  return "http://" + std::string(n, 'a') + ":8000";
}
// The longest origin whose file the reader still takes, and one more.
const size_t kLongestHost = kConnectionFileMaxBytes - 23 - 12;
const std::string kLongest = long_address(kLongestHost);
const std::string kTooLong = long_address(kLongestHost + 1);
const std::string kTooLarge = std::make_error_code(std::errc::file_too_large).message();

const std::string kLocalFile = "{\n  \"last_server\": \"http://127.0.0.1:8000\"\n}";
const std::string kRemoteFile = "{\n  \"last_server\": \"http://100.101.102.103:8000\"\n}";

class SaveOrder : public SavedTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveOrder, ClearsOnlyWhenTheSavedServerChanges) {
  const auto& c = GetParam();
  if (c.before) put(*c.before);
  std::shared_ptr<FakeWindow> window;
  if (c.window) {
    window = app_->add_window("main");
    window->clear_failure = c.clear_failure;
  }
  auto other = app_->add_window("other");

  auto r = save(c.address);
  if (c.answer) {
    EXPECT_EQ(r.error, std::nullopt);
    EXPECT_EQ(r.value, Json(*c.answer));
  } else {
    EXPECT_EQ(r.value, std::nullopt);
    EXPECT_EQ(r.error, c.failure);
  }
  if (window) {
    EXPECT_EQ(window->clear_count, c.clears);
  }
  EXPECT_EQ(other->clear_count, 0);
  EXPECT_TRUE(window == nullptr || window->navigations.empty());
  EXPECT_EQ(read_bytes(file()), c.after);
  EXPECT_FALSE(stdfs::exists(dir() / "connection.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SaveOrder,
    ::testing::Values(
        SaveCase{"first_save", std::nullopt, "127.0.0.1:8000", true, {}, kLocal, {}, 0, kLocalFile},
        SaveCase{"same_origin_typed_otherwise",
                 kLocalFile,
                 " HTTP://127.0.0.1:8000/ ",
                 true,
                 {},
                 kLocal,
                 {},
                 0,
                 kLocalFile},
        SaveCase{"same_origin_even_if_clearing_would_fail",
                 kLocalFile,
                 "127.0.0.1:8000",
                 true,
                 "boom",
                 kLocal,
                 {},
                 0,
                 kLocalFile},
        SaveCase{"other_server_clears",
                 kLocalFile,
                 "100.101.102.103:8000",
                 true,
                 {},
                 kRemote,
                 {},
                 1,
                 kRemoteFile},
        SaveCase{"saved_empty_text_counts_as_other",
                 R"({"last_server":""})",
                 "127.0.0.1:8000",
                 true,
                 {},
                 kLocal,
                 {},
                 1,
                 kLocalFile},
        SaveCase{"saved_null_clears_nothing",
                 R"({"last_server":null})",
                 "127.0.0.1:8000",
                 true,
                 {},
                 kLocal,
                 {},
                 0,
                 kLocalFile},
        SaveCase{"unusable_file_clears_nothing",
                 "\xEF\xBB\xBF{\"last_server\":\"http://x\"}",
                 "127.0.0.1:8000",
                 true,
                 {},
                 kLocal,
                 {},
                 0,
                 kLocalFile},
        SaveCase{"case_differs_is_other",
                 R"({"last_server":"HTTP://127.0.0.1:8000"})",
                 "127.0.0.1:8000",
                 true,
                 {},
                 kLocal,
                 {},
                 1,
                 kLocalFile},
        SaveCase{"further_keys_dropped",
                 R"({"last_server":"http://127.0.0.1:8000","x":1})",
                 "127.0.0.1:8000",
                 true,
                 {},
                 kLocal,
                 {},
                 0,
                 kLocalFile},
        SaveCase{"no_main_window_writes_without_clearing",
                 kLocalFile,
                 "100.101.102.103:8000",
                 false,
                 {},
                 kRemote,
                 {},
                 0,
                 kRemoteFile},
        SaveCase{"failed_clearing_keeps_the_file",
                 kLocalFile,
                 "100.101.102.103:8000",
                 true,
                 "clearing failed",
                 {},
                 "clearing failed",
                 1,
                 kLocalFile},
        SaveCase{"empty_address",
                 kLocalFile,
                 " \t",
                 true,
                 {},
                 {},
                 "Sunucu adresi girin.",
                 0,
                 kLocalFile},
        SaveCase{"address_with_path",
                 kLocalFile,
                 "100.101.102.103:8000/ui",
                 true,
                 {},
                 {},
                 "Yalnızca adres ve port girin (ör. 100.101.102.103:8000).",
                 0,
                 kLocalFile},
        // The check comes before the clearing: a save that cannot happen
        // costs the browsing data nothing.
        SaveCase{"origin_whose_file_the_reader_would_refuse",
                 kLocalFile,
                 kTooLong,
                 true,
                 {},
                 {},
                 kTooLarge,
                 0,
                 kLocalFile},
        SaveCase{"longest_origin_whose_file_is_read",
                 kLocalFile,
                 kLongest,
                 true,
                 {},
                 kLongest,
                 {},
                 1,
                 saved_file_bytes(kLongest)},
        SaveCase{"refused_address_writes_no_file",
                 std::nullopt,
                 "ftp://h",
                 true,
                 {},
                 {},
                 "Yalnızca http veya https desteklenir.",
                 0,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavedTest, SavedOriginIsWhatLoadSavedAnswers) {
  save("https://100.101.102.103:443/");
  auto answer = load_saved(*app_);
  ASSERT_TRUE(is_ok(answer));
  EXPECT_EQ(std::get<Json>(answer), Json({{"last_server", "https://100.101.102.103"}}));
}

// Whatever a save answers as saved, the next read gives back.
TEST_F(SavedTest, EveryAnsweredSaveReadsBack) {
  ASSERT_EQ(save(kLongest).value, Json(kLongest));
  EXPECT_EQ(std::get<Json>(load_saved(*app_)), Json({{"last_server", kLongest}}));
  EXPECT_EQ(save(kTooLong).error, kTooLarge);
  EXPECT_EQ(std::get<Json>(load_saved(*app_)), Json({{"last_server", kLongest}}));
}

// The saved server survives a write that cannot complete: the new content is
// written beside the file and only renamed over it once whole.
TEST_F(SavedTest, FailedWriteKeepsTheSavedServer) {
  put(kLocalFile);
  stdfs::create_directories(dir() / "connection.tmp");  // the replacement cannot be created
  auto r = save("100.101.102.103:8000");
  EXPECT_EQ(r.value, std::nullopt);
  EXPECT_EQ(r.error, std::make_error_code(std::errc::is_a_directory).message());
  EXPECT_EQ(read_bytes(file()), kLocalFile);
}

TEST_F(SavedTest, WriteOverAFolderFailsWithTheSystemText) {
  stdfs::create_directories(file());
  auto r = save("127.0.0.1:8000");
  ASSERT_TRUE(r.error.has_value());
  EXPECT_FALSE(r.error->empty());
  EXPECT_TRUE(stdfs::is_directory(file()));
}

// The router's entries: arguments from the page, answers through the resolver.
TEST_F(SavedTest, CommandEntriesAnswerThroughTheResolver) {
  auto call = [&](const char* name, Json args) {
    auto r = std::make_shared<RecordingResolver>();
    fw::InvokeMessage m{name, std::move(args), nullptr, app_, r};
    if (std::string_view(name) == "load_saved")
      load_saved_command(m);
    else
      save_server_command(m);
    app_->drain();
    return r;
  };
  EXPECT_EQ(call("load_saved", Json::object())->value, Json({{"last_server", nullptr}}));

  auto missing = call("save_server", Json::object());
  EXPECT_EQ(missing->error,
            fw::arg_error_text("save_server", "address", "missing required key address"));
  auto wrong = call("save_server", Json({{"address", 8000}}));
  ASSERT_TRUE(wrong->error.has_value());
  EXPECT_FALSE(stdfs::exists(file()));

  EXPECT_EQ(call("save_server", Json({{"address", "127.0.0.1:8000"}}))->value, Json(kLocal));
  EXPECT_EQ(call("load_saved", Json::object())->value, Json({{"last_server", kLocal}}));
}

}  // namespace
}  // namespace okd::app

namespace okd::app {
namespace {

// The clearing reports later: nothing is written and nothing answered before.
TEST(SaveServerAsync, AnswersOnlyAfterTheClearingReports) {
  TempDir tmp;
  auto app = std::make_shared<testing::DeferredApp>(tmp.path());
  write_bytes(tmp.path() / "connection.json", kLocalFile);

  std::optional<Result<std::string>> outcome;
  save_server(app, "100.101.102.103:8000", [&](Result<std::string> r) { outcome = std::move(r); });
  EXPECT_FALSE(outcome.has_value());
  ASSERT_TRUE(app->main->pending());
  EXPECT_EQ(read_bytes(tmp.path() / "connection.json"), kLocalFile);

  app->main->finish();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(std::get<std::string>(*outcome), kRemote);
  EXPECT_EQ(read_bytes(tmp.path() / "connection.json"), kRemoteFile);
}

TEST(SaveServerAsync, CommandAnswersTheClearingFailure) {
  TempDir tmp;
  auto app = std::make_shared<testing::DeferredApp>(tmp.path());
  write_bytes(tmp.path() / "connection.json", kLocalFile);
  auto r = std::make_shared<RecordingResolver>();
  save_server_command(
      {"save_server", Json({{"address", "100.101.102.103:8000"}}), nullptr, app, r});
  EXPECT_FALSE(r->answered());
  app->main->finish("the data store refused");
  EXPECT_EQ(r->error, "the data store refused");
  EXPECT_EQ(r->answers, 1);
  EXPECT_EQ(read_bytes(tmp.path() / "connection.json"), kLocalFile);
}

}  // namespace
}  // namespace okd::app
