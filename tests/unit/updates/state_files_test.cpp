// state.json and state.tmp when they are not what the updater wrote: too deep,
// too large, a FIFO, a folder, a link, or a write that fails half way. Every
// such file loads as the default state, the start goes on, and nothing outside
// the updates folder is ever written.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "platform/json/json.h"
#include "support/file_faults.h"
#include "temp_app.h"
#include "updates/catalog.h"
#include "updates/state.h"

namespace okd::updates {
namespace {

namespace stdfs = std::filesystem;
using okd::testing::kind_of;
using okd::testing::make_fifo;
using testing::read_text;
using testing::write_text;

// A state whose phase shows that the file was used, holding arrays that
// bring the whole object to levels of nesting.
std::string deep_state(std::size_t levels) {
  const std::size_t inner = levels - 1;
  return R"({"phase":"ready","x":)" + std::string(inner, '[') + std::string(inner, ']') + "}";
}

// A used state of exactly size bytes.
std::string state_of_size(std::size_t size) {
  const std::string head = R"({"phase":"ready","pad":")", tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

const std::string kOutsideState = R"({"phase":"ready","source":"https://elsewhere.example/c"})";

struct LoadCase {
  const char* name;
  // Puts something at state.json; outside is a name beside the application
  // folder.
  std::function<void(const stdfs::path& state, const stdfs::path& outside)> plant;
  bool used;                    // the file's content is the state; otherwise the default state
  const char* saved = nullptr;  // the save's failure text, when it fails
};

class StateFiles : public testing::TempAppTest, public ::testing::WithParamInterface<LoadCase> {
 protected:
  stdfs::path outside() const { return root_ / "outside"; }
};

// Loading, then saving what was loaded, as a start with the background check
// does: the load never blocks or crashes, the file counts as its content only
// when it is a usable regular file, and the save replaces whatever stood at
// state.json without touching what a link pointed to.
TEST_P(StateFiles, LoadAndSaveGiveTheUsualOutcome) {
  const LoadCase& c = GetParam();
  stdfs::create_directories(updates());
  c.plant(state_file(), outside());
  const auto outside_before = okd::testing::snapshot(outside());
  const std::string planted_kind = kind_of(state_file());

  const UpdateState loaded = load_update_state(app_);
  if (c.used) {
    EXPECT_EQ(loaded.value("phase", ""), "ready");
  } else {
    EXPECT_EQ(loaded, (UpdateState{{"phase", "idle"},
                                   {"auto_check", true},
                                   {"auto_download", false},
                                   {"source", DEFAULT_CATALOG_URL},
                                   {"channel", "stable"},
                                   {"version", "0.3.15"},
                                   {"build", 3015}}));
  }
  // Loading writes nothing.
  EXPECT_EQ(kind_of(state_file()), planted_kind);
  EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");

  const Done saved = save_update_state(app_, loaded);
  if (c.saved) {
    ASSERT_FALSE(is_ok(saved));
    EXPECT_EQ(failure_text(saved), c.saved);
  } else {
    ASSERT_TRUE(is_ok(saved)) << failure_text(saved);
    EXPECT_EQ(kind_of(state_file()), "file");
    EXPECT_EQ(read_text(state_file()), loaded.dump());
    EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");
  }
  EXPECT_EQ(okd::testing::snapshot(outside()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StateFiles,
    ::testing::Values(
        LoadCase{"nesting_at_the_bound",
                 [](const stdfs::path& s, const stdfs::path&) {
                   write_text(s, deep_state(json::MAX_NESTING));
                 },
                 true},
        LoadCase{"nesting_one_past_the_bound",
                 [](const stdfs::path& s, const stdfs::path&) {
                   write_text(s, deep_state(json::MAX_NESTING + 1));
                 },
                 false},
        LoadCase{"nested_60000_deep",
                 [](const stdfs::path& s, const stdfs::path&) { write_text(s, deep_state(60000)); },
                 false},
        // Read, but the version and build the load adds take it past what
        // the next load reads: not written back, the file stays.
        LoadCase{"size_at_the_bound",
                 [](const stdfs::path& s, const stdfs::path&) {
                   write_text(s, state_of_size(STATE_FILE_MAX_BYTES));
                 },
                 true, "Durum yazılamadı"},
        LoadCase{"one_byte_past_the_size_bound",
                 [](const stdfs::path& s, const stdfs::path&) {
                   write_text(s, state_of_size(STATE_FILE_MAX_BYTES + 1));
                 },
                 false},
        LoadCase{"fifo", [](const stdfs::path& s, const stdfs::path&) { make_fifo(s); }, false},
        LoadCase{"link_to_a_fifo", okd::testing::link_to_fifo, false},
        // The program's own file is always renamed into place, so a link
        // there is not followed, even to a usable state.
        LoadCase{"link_to_a_usable_state",
                 [](const stdfs::path& s, const stdfs::path& outside) {
                   write_text(outside, kOutsideState);
                   stdfs::create_symlink(outside, s);
                 },
                 false},
        LoadCase{"folder",
                 [](const stdfs::path& s, const stdfs::path&) { stdfs::create_directories(s); },
                 false, "Durum kaydedilemedi"}),
    [](const auto& info) { return std::string(info.param.name); });

class StateTempFile : public testing::TempAppTest,
                      public ::testing::WithParamInterface<okd::testing::Planted> {};

// Whatever stands at state.tmp is replaced by a new file: a link or a second
// name of another file is never written through, a FIFO never waited on.
TEST_P(StateTempFile, IsCreatedAfresh) {
  const stdfs::path outside = root_ / "outside";
  stdfs::create_directories(updates());
  GetParam().plant(updates() / "state.tmp", outside);
  const auto before = okd::testing::snapshot(outside);

  UpdateState state = load_update_state(app_);
  state["phase"] = "current";
  const Done saved = save_update_state(app_, state);
  ASSERT_TRUE(is_ok(saved)) << failure_text(saved);
  EXPECT_EQ(read_text(state_file()), state.dump());
  EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");
  EXPECT_EQ(okd::testing::snapshot(outside), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateTempFile,
                         ::testing::ValuesIn(okd::testing::planted_at_temporary_names()),
                         okd::testing::planted_name);

// A write that fails part way (here: the file may not grow past 16 bytes, as
// on a full disk) removes state.tmp and leaves state.json as it was.
class StateWrite : public testing::TempAppTest {};

TEST_F(StateWrite, FailingPartWayRemovesTheTemporaryFile) {
  write_text(state_file(), R"({"phase":"ready"})");
  Result<UpdateState> saved = Failure{"not run"};
  {
    okd::testing::FileSizeLimit limit(16);
    saved = set_update_phase(app_, "error", "a message longer than the limit");
  }
  ASSERT_FALSE(is_ok(saved));
  EXPECT_EQ(failure_text(saved), "Durum yazılamadı");
  EXPECT_EQ(read_text(state_file()), R"({"phase":"ready"})");
  EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");
}

}  // namespace
}  // namespace okd::updates
