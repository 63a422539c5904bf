#include "platform/process/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>
#include <variant>

extern char** environ;

namespace okd::process {

namespace {

std::string error_text(int err) {
  return std::system_category().message(err);
}

// The executable path for program, or the errno that execvp would report.
std::variant<std::string, int> resolve(const std::string& program) {
  if (program.empty()) return ENOENT;
  if (program.find('/') != std::string::npos) return program;
  const char* env = getenv("PATH");
  std::string_view dirs = env ? env : "/usr/local/bin:/usr/bin:/bin";
  int err = ENOENT;
  while (true) {
    size_t colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? "." : std::string(dir);
    candidate += '/';
    candidate += program;
    struct stat st;
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
      err = EACCES;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return err;
}

// argv for execve: program as given, then args; pointers into the strings.
std::vector<char*> make_argv(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int* out() { return &fd_; }
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  *read_end.out() = fds[0];
  *write_end.out() = fds[1];
  return true;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void reap(pid_t pid, int* status) {
  while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// A pidfd lets poll() see the child's end next to its pipes; without one
// (old kernels) the loop falls back to checking every few milliseconds.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Every catchable signal: the child starts with default dispositions, so a
// SIGPIPE that this program ignores is not ignored by the child.
sigset_t default_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&set, sig);
  return set;
}

}  // namespace

std::optional<std::filesystem::path> find_program(const std::string& program) {
  auto resolved = resolve(program);
  if (auto* path = std::get_if<std::string>(&resolved)) {
    if (access(path->c_str(), X_OK) == 0) return std::filesystem::path(*path);
  }
  return std::nullopt;
}

Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit,
                      std::optional<std::size_t> keep_bytes) {
  Captured result;
  auto resolved = resolve(program);
  if (auto* err = std::get_if<int>(&resolved)) {
    result.start_error = error_text(*err);
    return result;
  }
  const std::string& path = std::get<std::string>(resolved);

  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) {
    result.start_error = error_text(errno);
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), 2);

  // Its own process group, so that a time-out kills what the child started too.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  sigset_t defaults = default_signals();
  posix_spawnattr_setsigdefault(&attr, &defaults);

  std::vector<char*> argv = make_argv(program, args);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_write.reset();
  err_write.reset();
  if (rc != 0) {
    result.start_error = error_text(rc);
    return result;
  }
  result.started = true;

  Fd pidfd(open_pidfd(pid));
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + limit.value_or(std::chrono::milliseconds(0));
  bool exited = false;
  int status = 0;
  int failure = 0;

  auto check_exit = [&] {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      exited = true;
    } else if (w < 0 && errno != EINTR) {
      // Someone else reaped it (SIGCHLD ignored, a reaper elsewhere): there
      // is nothing left to wait for, and no exit code.
      exited = true;
      failure = errno;
    }
  };

  char buf[65536];
  while (out_read.get() >= 0 || err_read.get() >= 0 || !exited) {
    int timeout = -1;
    if (limit) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        result.timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd fds[3];
    Fd* streams[3] = {nullptr, nullptr, nullptr};
    int n = 0;
    for (Fd* s : {&out_read, &err_read}) {
      if (s->get() < 0) continue;
      fds[n] = {s->get(), POLLIN, 0};
      streams[n++] = s;
    }
    int pid_slot = -1;
    if (!exited) {
      if (pidfd.get() >= 0) {
        pid_slot = n;
        fds[n++] = {pidfd.get(), POLLIN, 0};
      } else if (timeout < 0 || timeout > 10) {
        timeout = 10;
      }
    }
    int ready = poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (i == pid_slot || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        std::string& kept = streams[i] == &out_read ? result.out : result.err;
        const size_t room = keep_bytes ? *keep_bytes - std::min(*keep_bytes, kept.size())
                                       : static_cast<size_t>(got);
        kept.append(buf, std::min(room, static_cast<size_t>(got)));
      } else if (got == 0) {
        streams[i]->reset();
      } else if (errno != EINTR && errno != EAGAIN) {
        failure = errno;
      }
    }
    if (!failure && !exited && (pid_slot < 0 || fds[pid_slot].revents != 0)) check_exit();
    if (failure) break;
  }

  if (result.timed_out || failure) {
    // The group id is the child's pid; it stays reserved while any member lives.
    kill(-pid, SIGKILL);
    if (!exited) {
      kill(pid, SIGKILL);
      reap(pid, &status);
    }
    if (failure) {
      result.wait_failed = true;
      result.start_error = error_text(failure);
    }
    return result;
  }
  result.exit_code = exit_code_of(status);
  return result;
}

std::optional<std::string> spawn_detached(const std::string& program,
                                          const std::vector<std::string>& args) {
  auto resolved = resolve(program);
  if (auto* err = std::get_if<int>(&resolved)) return error_text(*err);
  const std::string& path = std::get<std::string>(resolved);
  std::vector<char*> argv = make_argv(program, args);

  // The grandchild reports a failed exec through this pipe; it closes on a
  // successful one.
  Fd report_read, report_write;
  if (!make_pipe(report_read, report_write)) return error_text(errno);

  // Double fork: the middle process ends at once and is reaped here, so the
  // program itself is adopted by init. Between fork and exec only
  // async-signal-safe calls are made; everything else was prepared above.
  pid_t middle = fork();
  if (middle < 0) return error_text(errno);
  if (middle == 0) {
    pid_t child = fork();
    if (child < 0) {
      int e = errno;
      ssize_t ignored = write(report_write.get(), &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
    if (child == 0) {
      sigset_t empty;
      sigemptyset(&empty);
      sigprocmask(SIG_SETMASK, &empty, nullptr);
      struct sigaction dfl = {};
      dfl.sa_handler = SIG_DFL;
      for (int sig = 1; sig < NSIG; ++sig)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
      execve(path.c_str(), argv.data(), environ);
      int e = errno;
      ssize_t ignored = write(report_write.get(), &e, sizeof e);
      (void)ignored;
      _exit(127);
    }
    _exit(0);
  }
  report_write.reset();
  int status = 0;
  reap(middle, &status);

  int err = 0;
  ssize_t got;
  do {
    got = read(report_read.get(), &err, sizeof err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof err)) return error_text(err);
  return std::nullopt;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || p.empty()) return std::nullopt;
  return p;
}

}  // namespace okd::process
