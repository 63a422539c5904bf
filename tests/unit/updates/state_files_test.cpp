// state.json and state.tmp when they are not what the updater wrote: too deep,
// too large, a FIFO, a folder, a link, or a write that fails half way. Every
// such file loads as the default state, the start goes on, and nothing outside
// the updates folder is ever written.
#include <gtest/gtest.h>

#include <filesystem>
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

// state.json as the updater writes it, nested or padded.
okd::testing::ReaderFile state_file_of_its_own() {
  return {deep_state, state_of_size, kOutsideState, STATE_FILE_MAX_BYTES};
}

class StateFiles : public testing::TempAppTest,
                   public ::testing::WithParamInterface<okd::testing::UnusableFile> {
 protected:
  stdfs::path outside() const { return root_ / "outside"; }
};

// Loading, then saving what was loaded, as a start with the background check
// does: the load never blocks, crashes or opens a FIFO, the file counts as
// its content only when it is a usable regular file (the program's own file
// is always renamed into place, so a link there is not followed, even to a
// usable state), and the save replaces whatever stood at state.json without
// touching what a link pointed to; only a folder there cannot be replaced.
TEST_P(StateFiles, LoadAndSaveGiveTheUsualOutcome) {
  const auto& c = GetParam();
  stdfs::create_directories(updates());
  c.plant(state_file(), outside(), state_file_of_its_own());
  const auto outside_before = okd::testing::snapshot(outside());
  const std::string planted_kind = kind_of(state_file());
  okd::testing::PlantedFifoOpens fifo_opens(state_file());

  const UpdateState loaded = load_update_state(app_);
  if (c.planting == okd::testing::Planting::usable) {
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
  EXPECT_EQ(fifo_opens.count(), 0) << "the FIFO was opened";
  // Loading writes nothing.
  EXPECT_EQ(kind_of(state_file()), planted_kind);
  EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");

  const std::string planted_text = planted_kind == "file" ? read_text(state_file()) : "";
  const Done saved = save_update_state(app_, loaded);
  if (planted_kind == "folder") {
    ASSERT_FALSE(is_ok(saved));
    EXPECT_EQ(failure_text(saved), "Durum kaydedilemedi");
  } else if (loaded.dump().size() > STATE_FILE_MAX_BYTES) {
    // A file at the size bound loads, but the version and build the load
    // adds take it past what the next load reads: not written back, the file
    // stays.
    ASSERT_FALSE(is_ok(saved));
    EXPECT_EQ(failure_text(saved), "Durum yazılamadı");
    EXPECT_EQ(read_text(state_file()), planted_text);
    EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");
  } else {
    ASSERT_TRUE(is_ok(saved)) << failure_text(saved);
    EXPECT_EQ(kind_of(state_file()), "file");
    EXPECT_EQ(read_text(state_file()), loaded.dump());
    EXPECT_EQ(kind_of(updates() / "state.tmp"), "missing");
  }
  EXPECT_EQ(okd::testing::snapshot(outside()), outside_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, StateFiles, ::testing::ValuesIn(okd::testing::unusable_files()),
                         okd::testing::unusable_file_name);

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
