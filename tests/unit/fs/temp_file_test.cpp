// Writes under a temporary name while another writer (another copy of the
// program, here a second descriptor or a child process) holds the same name.
#include "platform/fs/temp_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "support/file_faults.h"
#include "support/temp_dir.h"

namespace okd::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using okd::testing::kind_of;

std::string bytes_of(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How many descriptors of this process are open on p.
int open_descriptors_on(const stdfs::path& p) {
  int n = 0;
  std::error_code ec;
  for (const auto& entry : stdfs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (stdfs::read_symlink(entry.path(), link_ec) == p) ++n;
  }
  return n;
}

TempFile held(const stdfs::path& tmp, std::string_view bytes) {
  auto created = TempFile::create(tmp);
  if (!std::holds_alternative<TempFile>(created))
    throw std::system_error(std::get<std::error_code>(created), "holding " + tmp.string());
  auto file = std::move(std::get<TempFile>(created));
  if (auto ec = file.write(bytes)) throw std::system_error(ec, "writing " + tmp.string());
  return file;
}

class TempFiles : public ::testing::Test {
 protected:
  stdfs::path target() const { return dir_.path() / "connection.json"; }
  stdfs::path tmp() const { return dir_.path() / "connection.tmp"; }
  okd::testing::TempDir dir_;
};

// A writer that cannot get the lock in time fails cleanly and leaves the
// holder's file as it is.
TEST_F(TempFiles, AWaitThatRunsOutFailsAndLeavesTheHoldersFileAlone) {
  TempFile holder = held(tmp(), "the holder's half");
  auto second = TempFile::create(tmp(), 30ms);
  ASSERT_TRUE(std::holds_alternative<std::error_code>(second));
  EXPECT_EQ(std::get<std::error_code>(second), std::errc::resource_unavailable_try_again);
  EXPECT_EQ(bytes_of(tmp()), "the holder's half");

  ASSERT_FALSE(holder.write(" and the rest"));
  ASSERT_FALSE(holder.rename_to(target()));
  EXPECT_EQ(bytes_of(target()), "the holder's half and the rest");
}

// A writer that waited on a file which the holder then renamed into place
// starts again with a new file: it never truncates or writes the file that
// now stands at the target.
TEST_F(TempFiles, AWriterThatWaitedNeverTouchesTheFileRenamedMeanwhile) {
  TempFile holder = held(tmp(), "first");
  auto second =
      std::async(std::launch::async, [&] { return write_file_atomic(target(), tmp(), "second"); });
  // The second writer has opened the holder's file and waits for its lock.
  while (open_descriptors_on(tmp()) < 2 && second.wait_for(1ms) == std::future_status::timeout) {
  }
  ASSERT_EQ(second.wait_for(0s), std::future_status::timeout) << "the second writer did not wait";
  ASSERT_FALSE(holder.rename_to(target()));
  std::ifstream renamed(target(), std::ios::binary);  // the first file, whatever follows
  ASSERT_FALSE(holder.close());

  EXPECT_FALSE(second.get());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(renamed), {}), "first");
  EXPECT_EQ(bytes_of(target()), "second");
  EXPECT_EQ(kind_of(tmp()), "missing");
}

// A writer killed while it holds the temporary file frees it at once: the
// next save succeeds and replaces what it left.
TEST_F(TempFiles, AHolderKilledMidWriteFreesTheName) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    auto created = TempFile::create(tmp());
    if (!std::holds_alternative<TempFile>(created)) ::_exit(1);
    (void)std::get<TempFile>(created).write("partial");
    (void)!::write(ready[1], "x", 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char got = 0;
  ASSERT_EQ(::read(ready[0], &got, 1), 1) << "the child never held the file";
  ::close(ready[0]);
  // While the child holds it, a save waits and gives up.
  auto refused = TempFile::create(tmp(), 30ms);
  EXPECT_TRUE(std::holds_alternative<std::error_code>(refused));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);

  EXPECT_FALSE(write_file_atomic(target(), tmp(), "whole"));
  EXPECT_EQ(bytes_of(target()), "whole");
  EXPECT_EQ(kind_of(tmp()), "missing");
}

// The removals after a failure take only what no writer holds: a writer's
// discard only its own file, a removal by name nothing that is held.
TEST_F(TempFiles, RemovalsTakeOnlyWhatNoOtherWriterHolds) {
  TempFile first = held(tmp(), "first");
  ASSERT_FALSE(first.rename_to(target()));
  TempFile second = held(tmp(), "second");
  first.discard();
  EXPECT_EQ(bytes_of(tmp()), "second");
  remove_unless_held(tmp());
  EXPECT_EQ(bytes_of(tmp()), "second") << "removed while held";
  second.discard();
  EXPECT_EQ(kind_of(tmp()), "missing");
  EXPECT_EQ(bytes_of(target()), "first");

  okd::testing::put_file(tmp(), "a leftover");
  remove_unless_held(tmp());
  EXPECT_EQ(kind_of(tmp()), "missing");
}

}  // namespace
}  // namespace okd::fs
