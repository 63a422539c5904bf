#include "platform/process/process.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace okd::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string error_text_for(int err) {
  return std::system_category().message(err);
}

class ProcessTest : public ::testing::Test {
 protected:
  // A small shell script at dir_/name, executable unless told otherwise.
  fs::path script(const std::string& name, const std::string& body, bool executable = true) {
    fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), executable ? 0755 : 0644);
    return p;
  }

  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Waits until p exists with content (a detached child writes it).
  static std::string wait_for_file(const fs::path& p) {
    for (int i = 0; i < 1000; ++i) {
      std::string text = read(p);
      if (!text.empty() && text.back() == '\n') return text;
      std::this_thread::sleep_for(10ms);
    }
    return {};
  }

  okd::testing::TempDir temp_;
  fs::path dir_ = temp_.path();
};

TEST_F(ProcessTest, CapturesExitCodeAndBothStreamsSeparately) {
  struct Case {
    std::string body;
    int exit_code;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"exit 0", 0, "", ""},
      {"printf 'a\\r\\nb'; printf 'oops' >&2; exit 3", 3, "a\r\nb", "oops"},
      {"printf out; printf err >&2; exit 255", 255, "out", "err"},
      {"kill -TERM $$", 128 + SIGTERM, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Captured r = run_captured(script("s", c.body).string(), {});
    ASSERT_TRUE(r.started) << r.start_error;
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.wait_failed);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(ProcessTest, PassesArgumentsVerbatimWithoutAShell) {
  fs::path s = script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done");
  Captured r = run_captured(s.string(), {"ip", "-4", "", "a b", "$HOME", "'\"*"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.out, "[ip][-4][][a b][$HOME]['\"*]");
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
  // cat would block forever on an inherited terminal or pipe.
  Captured r = run_captured("/bin/cat", {}, 10s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
}

TEST_F(ProcessTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
  fs::path s = script("big", "head -c 1000000 /dev/zero; head -c 1000000 /dev/zero >&2");
  Captured r = run_captured(s.string(), {}, 30s);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out.size(), 1000000u);
  EXPECT_EQ(r.err.size(), 1000000u);
}

// Beyond the kept bytes the output is read and dropped: the child is not held
// up, ends by itself, and its exit code and other stream count as usual.
TEST_F(ProcessTest, OutputBeyondTheKeptBytesIsDropped) {
  fs::path s = script("talkative", "echo first; head -c 10000000 /dev/zero; echo err >&2; exit 3");
  Captured r = run_captured(s.string(), {}, 30s, 65536);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.wait_failed);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out.size(), 65536u);
  EXPECT_EQ(r.out.substr(0, 6), "first\n");
  EXPECT_EQ(r.err, "err\n");
}

TEST_F(ProcessTest, ProgramsThatCannotStartReportTheSystemText) {
  struct Case {
    std::string what;
    std::string program;
    std::string text;
  };
  fs::path plain = script("plain", "exit 0", /*executable=*/false);
  fs::create_directory(dir_ / "folder");
  const Case cases[] = {
      {"missing path", (dir_ / "missing").string(), error_text_for(ENOENT)},
      {"missing bare name", "okd-no-such-program-anywhere", error_text_for(ENOENT)},
      {"not executable", plain.string(), error_text_for(EACCES)},
      {"a folder", (dir_ / "folder").string(), error_text_for(EACCES)},
      {"empty name", "", error_text_for(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Captured r = run_captured(c.program, {});
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.start_error, c.text);
    EXPECT_EQ(spawn_detached(c.program, {}), std::optional(c.text));
  }
}

TEST_F(ProcessTest, TimeLimitKillsTheChildAndWhatItStarted) {
  // The script's sleep is a grandchild holding the pipes open; without the
  // group kill the read would wait for it.
  fs::path pidfile = dir_ / "pid";
  fs::path s =
      script("hang", "sleep 1000 & echo $! > '" + pidfile.string() + "'; printf partial; wait");
  Captured r = run_captured(s.string(), {}, 300ms);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.out, "partial");
  EXPECT_EQ(r.exit_code, -1);
  // Reaped: no child of ours is left.
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // The grandchild is dead too: gone, or a zombie waiting for init.
  std::string stat_path = "/proc/" + read(pidfile).substr(0, read(pidfile).find('\n')) + "/stat";
  bool dead = false;
  for (int i = 0; i < 500 && !dead; ++i) {
    std::string stat = read(stat_path);
    size_t paren = stat.rfind(')');
    dead = stat.empty() || (paren != std::string::npos && stat.substr(paren + 2, 1) == "Z");
    if (!dead) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(dead);
}

TEST_F(ProcessTest, ChildThatClosesItsPipesButKeepsRunningIsStillTimedOut) {
  fs::path s = script("quiet", "exec >&- 2>&-; sleep 1000");
  Captured r = run_captured(s.string(), {}, 300ms);
  ASSERT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
}

TEST_F(ProcessTest, ChildReapedElsewhereEndsTheWaitAsFailed) {
  // With SIGCHLD ignored the kernel reaps the child itself; the wait must
  // neither spin nor report an exit code it never saw.
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGCHLD, &ignore, &old);
  Captured r = run_captured(script("s", "printf out; exit 0").string(), {}, 10s);
  sigaction(SIGCHLD, &old, nullptr);
  ASSERT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_TRUE(r.wait_failed);
  EXPECT_EQ(r.start_error, error_text_for(ECHILD));
  EXPECT_EQ(r.exit_code, -1);
}

TEST_F(ProcessTest, BareNamesAreFoundOnPath) {
  fs::path bin = dir_ / "bin";
  fs::path other = dir_ / "other";
  fs::create_directories(bin);
  fs::create_directories(other);
  // A non-executable file of the same name earlier on PATH is passed over.
  std::ofstream(other / "okd-fake-tool") << "not a program\n";
  std::ofstream(bin / "okd-fake-tool") << "#!/bin/sh\nprintf \"found:$0\"\n";
  chmod((bin / "okd-fake-tool").c_str(), 0755);

  const char* old = getenv("PATH");
  std::string saved = old ? old : "";
  std::string path = other.string() + ":" + bin.string() + ":" + saved;
  setenv("PATH", path.c_str(), 1);
  Captured r = run_captured("okd-fake-tool", {});
  std::optional<fs::path> found = find_program("okd-fake-tool");
  setenv("PATH", saved.c_str(), 1);

  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(r.out, "found:" + (bin / "okd-fake-tool").string());
  EXPECT_EQ(found, std::optional(bin / "okd-fake-tool"));
}

TEST_F(ProcessTest, DetachedChildRunsWithItsArgumentsAndLeavesNoZombie) {
  fs::path record = dir_ / "record";
  fs::path s =
      script("detached", "sleep 0.2; for a in \"$@\"; do printf '[%s]' \"$a\"; done > '" +
                             record.string() + ".tmp'; echo >> '" + record.string() +
                             ".tmp'; mv '" + record.string() + ".tmp' '" + record.string() + "'");
  EXPECT_EQ(spawn_detached(s.string(), {"-NoProfile", "", "a 'b' \"c\""}), std::nullopt);
  // Neither the middle process nor the program is our child any more.
  int status;
  EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(wait_for_file(record), "[-NoProfile][][a 'b' \"c\"]\n");
}

TEST_F(ProcessTest, CurrentExecutableIsThisTestProgram) {
  std::optional<fs::path> exe = current_executable();
  ASSERT_TRUE(exe);
  EXPECT_TRUE(exe->is_absolute());
  EXPECT_EQ(exe->filename(), "okd_process_test");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

}  // namespace
}  // namespace okd::process
