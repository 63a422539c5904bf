// Files that are not what a program expects, for tests of its readers and
// writers: FIFOs, links, and writes that fail part way.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

// While held, no file of this process can grow past limit bytes: a write
// beyond it fails with EFBIG (SIGXFSZ is ignored meanwhile), as on a full
// disk. It holds for every thread, so the limit must leave room for whatever
// else the test writes meanwhile.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl {
      limit, saved_.rlim_max
    };
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0)
      throw std::system_error(errno, std::generic_category(), "setrlimit");
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, old_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit saved_ {};
  sighandler_t old_handler_ = SIG_DFL;
};

}  // namespace okd::testing
