/*
 * Checks how the updater's state is loaded, saved and edited, along with the updates folder, the
 * build number, the busy flag and the clock. Most tests plant files in a new application folder,
 * run one load, save or edit, and compare the returned state, the failure text and the exact bytes
 * on disk. In these tests a load gives back a state even when the file or folder is unusable,
 * while a save reports its failure as a result. The busy tests use flags of their own, except
 * where BusyHold works on the one shared flag, which has to be free when such a test starts and
 * ends.
 */
#include "updates/state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <barrier>
#include <chrono>
#include <thread>
#include <vector>

#include "temp_app.h"
#include "updates/busy.h"
#include "updates/catalog.h"

namespace okd::updates {
namespace {

using testing::read_text;
using testing::write_text;

class StateTest : public testing::TempAppTest {};

// What a load returns when state.json holds nothing usable. The build and version are literals, so
// a new program version means changing them here and in the other expected values.
Json defaults_as_loaded() {
  return Json{{"auto_check", true},  {"auto_download", false}, {"build", 3015},
              {"channel", "stable"}, {"phase", "idle"},        {"source", DEFAULT_CATALOG_URL},
              {"version", "0.3.15"}};
}

struct LoaderCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no state.json
  Json expected;
};

// An object is taken as it stands: missing keys are not filled from the defaults, and just build
// and version are overwritten. So {"build":1,"version":"9.9.9","phase":"ok"} loads with phase ok,
// build 3015 and version 0.3.15. null counts as an empty object, while other JSON types and text
// that does not parse as one whole value give the full defaults.
TEST_F(StateTest, LoaderTable) {
  const Json only_stamp{{"build", 3015}, {"version", "0.3.15"}};
  const std::vector<LoaderCase> cases = {
      {"missing", std::nullopt, defaults_as_loaded()},
      {"empty object", "{}", only_stamp},
      {"null", "null", only_stamp},
      {"array", R"([{"phase":"ready"}])", defaults_as_loaded()},
      {"string", R"("ready")", defaults_as_loaded()},
      {"number", "42", defaults_as_loaded()},
      {"boolean", "true", defaults_as_loaded()},
      {"invalid", R"({"phase":)", defaults_as_loaded()},
      {"empty file", "", defaults_as_loaded()},
      {"trailing text", R"({"phase":"ready"} x)", defaults_as_loaded()},
      {"two values", R"({"phase":"ready"}{})", defaults_as_loaded()},
      {"object used unchanged", R"({"phase":"ready","x":[1,{"y":null}]})",
       Json{{"build", 3015},
            {"phase", "ready"},
            {"version", "0.3.15"},
            {"x", {1, {{"y", nullptr}}}}}},
      {"stale stamp replaced", R"({"build":1,"version":"9.9.9","phase":"ok"})",
       Json{{"build", 3015}, {"phase", "ok"}, {"version", "0.3.15"}}},
      {"white space around", " \n{\"channel\":\"test\"}\n ",
       Json{{"build", 3015}, {"channel", "test"}, {"version", "0.3.15"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case without a file must not load what an earlier case wrote; write_text makes the folder
    // again for the others.
    std::filesystem::remove_all(updates());
    if (c.file) write_text(state_file(), *c.file);
    const UpdateState loaded = load_update_state(app_);
    EXPECT_EQ(loaded, c.expected) << loaded.dump();
    EXPECT_FALSE(loaded.contains("message"));
  }
}

TEST_F(StateTest, StateFileThatIsAFolderLoadsTheDefaults) {
  std::filesystem::create_directories(state_file());
  EXPECT_EQ(load_update_state(app_), defaults_as_loaded());
}

TEST_F(StateTest, LoadCreatesTheUpdatesFolderButNoFile) {
  load_update_state(app_);
  EXPECT_TRUE(std::filesystem::is_directory(updates()));
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// The whole file is compared byte by byte, so a changed key order, added white space or a new
// default key fails here. The catalog URL is pasted in raw, which holds as long as it has no
// character that JSON escapes.
TEST_F(StateTest, SavedDefaultStateIsCompactWithSortedKeys) {
  ASSERT_TRUE(is_ok(save_update_state(app_, load_update_state(app_))));
  EXPECT_EQ(read_text(state_file()),
            R"({"auto_check":true,"auto_download":false,"build":3015,"channel":"stable",)"
            R"("phase":"idle","source":")" +
                DEFAULT_CATALOG_URL + R"(","version":"0.3.15"})");
  EXPECT_FALSE(std::filesystem::exists(updates() / "state.tmp"));
}

TEST_F(StateTest, SavedBytesSortNestedKeysAndWriteUtf8Unescaped) {
  UpdateState state = load_update_state(app_);
  // The inner string is a quote, a backslash, a newline and the control character 1. JSON must
  // escape these four, unlike the Turkish letters in the message.
  state["release"] = Json{{"z", 1}, {"a", {{"y", true}, {"b", "\"\\\n\x01"}}}};
  state["message"] = "İmzalı katalog/hash doğrulandı; kuruluma hazır";
  ASSERT_TRUE(is_ok(save_update_state(app_, state)));
  const std::string bytes = read_text(state_file());
  EXPECT_NE(bytes.find(R"("message":"İmzalı katalog/hash doğrulandı; kuruluma hazır")"),
            std::string::npos);
  EXPECT_NE(bytes.find(R"("release":{"a":{"b":"\"\\\n\u0001","y":true},"z":1})"), std::string::npos)
      << bytes;
  // Quote, colon, space is what an indented or spaced dump would put after a key.
  EXPECT_EQ(bytes.find("\": "), std::string::npos);
  // The newline inside the value is written as a backslash and an n, so a raw one could come only
  // from the layout.
  EXPECT_EQ(bytes.find('\n'), std::string::npos);
}

TEST_F(StateTest, StaleStampIsWrittenBackAsTheRunningOne) {
  write_text(state_file(), R"({"build":1,"version":"0.0.1"})");
  ASSERT_TRUE(is_ok(save_update_state(app_, load_update_state(app_))));
  EXPECT_EQ(read_text(state_file()), R"({"build":3015,"version":"0.3.15"})");
}

// Here state.tmp is written in full and the last step, the rename, fails, which has its own
// failure text. The new text stays in state.tmp. It holds just the two keys given, because the
// build and version stamp comes from loading and not from saving.
TEST_F(StateTest, FailedRenameKeepsTheOldFileAndLeavesTheNewText) {
  // A folder named state.json cannot be replaced by a file.
  std::filesystem::create_directories(state_file());
  // The file inside shows that the folder is neither emptied nor replaced.
  write_text(state_file() / "old", "old content");
  const UpdateState state{{"phase", "current"}, {"message", "Güncel"}};
  const auto saved = save_update_state(app_, state);
  ASSERT_FALSE(is_ok(saved));
  EXPECT_EQ(failure_text(saved), "Durum kaydedilemedi");
  EXPECT_EQ(read_text(updates() / "state.tmp"), R"({"message":"Güncel","phase":"current"})");
  EXPECT_EQ(read_text(state_file() / "old"), "old content");
}

TEST_F(StateTest, FailedWriteLeavesTheStateFileUnchanged) {
  write_text(state_file(), R"({"phase":"ready"})");
  // A folder named state.tmp makes the write fail before any rename.
  std::filesystem::create_directories(updates() / "state.tmp");
  // The phase change loads the good state.json first, so the failure comes from the save that
  // follows.
  const auto saved = set_update_phase(app_, "error", "x");
  ASSERT_FALSE(is_ok(saved));
  EXPECT_EQ(failure_text(saved), "Durum yazılamadı");
  EXPECT_EQ(read_text(state_file()), R"({"phase":"ready"})");
}

// The bytes ff fe cannot be written as JSON text. The save has to turn that into its usual write
// failure instead of letting an exception out, and no state.json may appear.
TEST_F(StateTest, UnsavableStringIsAWriteFailure) {
  UpdateState state = load_update_state(app_);
  state["message"] = std::string("\xff\xfe");  // not UTF-8
  const auto saved = save_update_state(app_, state);
  ASSERT_FALSE(is_ok(saved));
  EXPECT_EQ(failure_text(saved), "Durum yazılamadı");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

// Every state a save writes is one the loader reads: one byte more than the
// loader takes is not written, and the file in place stays.
TEST_F(StateTest, AStateTheLoaderWouldRefuseIsNotWritten) {
  // {"message":"..."} is 14 bytes beside its text.
  const auto state_of_size = [](uint64_t bytes) {
    // Needs bytes to be at least 14, since the unsigned subtraction would wrap around below that.
    // The state has no stamp, which keeps the saved size exact.
    return UpdateState{{"message", std::string(bytes - 14, 'x')}};
  };
  ASSERT_TRUE(is_ok(save_update_state(app_, state_of_size(STATE_FILE_MAX_BYTES))));
  const std::string largest = read_text(state_file());
  ASSERT_EQ(largest.size(), STATE_FILE_MAX_BYTES);
  // Loading adds build and version in memory, so the message length is compared and not the whole
  // state.
  EXPECT_EQ(load_update_state(app_).at("message").get<std::string>().size(),
            STATE_FILE_MAX_BYTES - 14);

  const auto saved = save_update_state(app_, state_of_size(STATE_FILE_MAX_BYTES + 1));
  ASSERT_FALSE(is_ok(saved));
  EXPECT_EQ(failure_text(saved), "Durum yazılamadı");
  EXPECT_EQ(read_text(state_file()), largest);
  EXPECT_FALSE(std::filesystem::exists(updates() / "state.tmp"));
}

// Phase and message are replaced and the unrelated release is kept. Build and version were not in
// the file; the load inside set_update_phase adds them, and they are saved with the rest.
TEST_F(StateTest, SetPhaseKeepsOtherKeys) {
  write_text(state_file(),
             R"({"phase":"available","release":{"build":3016},"message":"Yeni sürüm var"})");
  const auto saved = set_update_phase(app_, "checking", "Kontrol ediliyor");
  ASSERT_TRUE(is_ok(saved));
  const Json expected{{"build", 3015},
                      {"message", "Kontrol ediliyor"},
                      {"phase", "checking"},
                      {"release", {{"build", 3016}}},
                      {"version", "0.3.15"}};
  EXPECT_EQ(std::get<UpdateState>(saved), expected);
  EXPECT_EQ(read_text(state_file()),
            R"({"build":3015,"message":"Kontrol ediliyor","phase":"checking",)"
            R"("release":{"build":3016},"version":"0.3.15"})");
}

// The nullopt stands for an application whose folder is not known, so no temporary folder is
// needed.
TEST(UpdatesDir, UnknownApplicationFolder) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt, 1);
  const auto dir = updates_dir(app);
  ASSERT_FALSE(is_ok(dir));
  EXPECT_EQ(failure_text(dir), "Uygulama dizini yok");
  // The loader falls back; the saver reports the folder's text.
  EXPECT_EQ(load_update_state(app)["phase"], "idle");
  EXPECT_EQ(failure_text(save_update_state(app, Json::object())), "Uygulama dizini yok");
  EXPECT_EQ(failure_text(set_update_phase(app, "error", "x")), "Uygulama dizini yok");
}

// A regular file named updates blocks the folder. This gives another text than an unknown
// application folder, and loading still falls back to the defaults.
TEST_F(StateTest, UpdatesFolderThatCannotBeCreated) {
  write_text(app_dir_ / "updates", "a file in the way");
  const auto dir = updates_dir(app_);
  ASSERT_FALSE(is_ok(dir));
  EXPECT_EQ(failure_text(dir), "Güncelleme dizini yazılamadı");
  EXPECT_EQ(load_update_state(app_), defaults_as_loaded());
}

TEST(BuildNumber, IsDerivedFromTheVersion) {
  EXPECT_EQ(app_build_number(), 3015u);
  EXPECT_EQ(APP_VERSION, "0.3.15");
}

TEST(FailWithMessage, CopiesTheText) {
  // Clearing the source afterwards shows that the failure owns its text; a mere view of the string
  // would no longer match.
  std::string text = "Katalog saklanamadı";
  const Failure f = fail_with_message(text);
  text.clear();
  EXPECT_EQ(f.text, "Katalog saklanamadı");
}

TEST(UpdateBusy, TakeReleaseRead) {
  BusyFlag flag;
  EXPECT_FALSE(flag.read());
  EXPECT_TRUE(flag.take());
  EXPECT_TRUE(flag.read());
  EXPECT_FALSE(flag.take());  // refused; the holder keeps it
  EXPECT_TRUE(flag.read());
  flag.release();
  EXPECT_FALSE(flag.read());
  // Both calls must return the same object, or two operations could each hold a flag of their own.
  EXPECT_EQ(&update_busy(), &update_busy());
}

// An operation that gives the flag back early (a check before it writes its
// phase error) must not free it again at its end: by then another operation
// may hold it.
TEST(UpdateBusy, AHoldReleasedEarlyLeavesTheNextHolderAlone) {
  ASSERT_FALSE(update_busy().read());
  {
    // Declared outside the inner block so that it outlives first. The destructor of first then
    // runs while second is the holder, which is the moment under test.
    BusyHold second;
    {
      BusyHold first;
      ASSERT_TRUE(first.take({}));
      first.release();
      EXPECT_FALSE(update_busy().read());
      ASSERT_TRUE(second.take({}));
    }  // the first one's scope ends while the second holds the flag
    EXPECT_TRUE(update_busy().read());
    BusyHold third;
    EXPECT_FALSE(third.take({}));
  }
  // The hold that was not released by hand gives the flag back at the end of its scope, and the
  // refused third one leaves nothing taken.
  EXPECT_FALSE(update_busy().read());
}

// The barrier lets both threads reach take() at nearly the same time, and the many rounds give a
// lost race a chance to show. Each thread writes its own element of wins, read after the joins. A
// sum of 2 means both got the flag, 0 that neither did.
TEST(UpdateBusy, TwoThreadsTakingAtOnceExactlyOneWins) {
  for (int round = 0; round < 2000; ++round) {
    BusyFlag flag;
    std::barrier start(2);
    int wins[2] = {0, 0};
    auto contender = [&](int i) {
      start.arrive_and_wait();
      wins[i] = flag.take() ? 1 : 0;
    };
    std::thread a(contender, 0), b(contender, 1);
    a.join();
    b.join();
    ASSERT_EQ(wins[0] + wins[1], 1) << "round " << round;
  }
}

// Writers that load, change and save at the same time must not drop each
// other's keys.
TEST_F(StateTest, ConcurrentWritersKeepEveryChange) {
  constexpr int kThreads = 8;
  constexpr int kWrites = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Load, change and save have to be one step against other writers. With separate calls two
        // threads could start from the same state, and the later save would drop the key of the
        // earlier one. The 8 threads write 25 distinct keys each, from w0_0 to w7_24, so 200 must
        // be there at the end.
        ASSERT_TRUE(is_ok(update_state(app_, [&](UpdateState& s) {
          s["w" + std::to_string(t) + "_" + std::to_string(i)] = i;
        })));
      }
    });
  }
  for (auto& th : threads) th.join();
  const UpdateState state = load_update_state(app_);
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kWrites; ++i)
      EXPECT_TRUE(state.contains("w" + std::to_string(t) + "_" + std::to_string(i)));
}

// The edit's result decides what follows: false skips the save but still hands back the changed
// state, so the caller sees phase error while no file exists. A Failure is passed on as it is,
// also without a save.
TEST_F(StateTest, EditThatDeclinesWritesNothing) {
  const auto kept = edit_update_state(app_, [](UpdateState& s) -> Result<bool> {
    s["phase"] = "error";
    return false;
  });
  ASSERT_TRUE(is_ok(kept));
  EXPECT_EQ(std::get<UpdateState>(kept)["phase"], "error");
  EXPECT_FALSE(std::filesystem::exists(state_file()));

  const auto failed = edit_update_state(
      app_, [](UpdateState&) -> Result<bool> { return Failure{"Güncelleme dizini yazılamadı"}; });
  ASSERT_FALSE(is_ok(failed));
  EXPECT_EQ(failure_text(failed), "Güncelleme dizini yazılamadı");
  EXPECT_FALSE(std::filesystem::exists(state_file()));
}

TEST(UpdaterClock, IsTheWallClockInSeconds) {
  // time() reads the coarse clock, which may lag a tick behind the precise
  // one the updater reads; system_clock reads the same clock as the updater.
  const auto seconds = [] {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
  };
  const uint64_t before = seconds();
  // The first call gets the clock and the second reads it. The readings before and after enclose
  // it, so equal seconds pass, and so does a second that turns over in between.
  const uint64_t now = updater_clock()();
  const uint64_t after = seconds();
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
}

}  // namespace
}  // namespace okd::updates
