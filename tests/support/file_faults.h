// Files that are not what a program expects, for tests of its readers and
// writers: FIFOs, links, and writes that fail part way.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace okd::testing {

inline void make_fifo(const std::filesystem::path& p) {
  if (::mkfifo(p.c_str(), 0600) != 0)
    throw std::system_error(errno, std::generic_category(), "mkfifo " + p.string());
}

// A regular file's type, or what else stands at p (a link is not followed).
inline std::string kind_of(const std::filesystem::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return "missing";
  if (S_ISREG(st.st_mode)) return "file";
  if (S_ISDIR(st.st_mode)) return "folder";
  if (S_ISLNK(st.st_mode)) return "link";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  return "other";
}

// Runs fn in a child process in which a file cannot grow past limit bytes:
// a write beyond it fails with EFBIG (SIGXFSZ is ignored), as on a full
// disk. Answers fn's result, or -1 when the child did not end by itself.
// Meant for code that starts no threads of its own.
inline int in_child_with_file_size_limit(rlim_t limit, const std::function<int()>& fn) {
  const pid_t pid = ::fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {limit, limit};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(125);
    ::_exit(fn());
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace okd::testing
