// Files that are not what a program expects, for tests of its readers and
// writers: FIFOs, links, and writes that fail part way.
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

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

inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// A link at at to a FIFO made at outside.
inline void link_to_fifo(const std::filesystem::path& at, const std::filesystem::path& outside) {
  make_fifo(outside);
  std::filesystem::create_symlink(outside, at);
}

// What stands at a name, with its bytes when it is a regular file: taken
// before and after, it shows whether something was written there.
struct Snapshot {
  std::string kind;
  std::string bytes;
  bool operator==(const Snapshot&) const = default;
};
inline Snapshot snapshot(const std::filesystem::path& p) {
  Snapshot s{kind_of(p), ""};
  if (s.kind == "file") {
    std::ifstream in(p, std::ios::binary);
    s.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return s;
}
inline void PrintTo(const Snapshot& s, std::ostream* os) {
  *os << s.kind << " of " << s.bytes.size() << " bytes";
}

// Something put at a name that the program writes before renaming it into
// place: at is that name, outside a name beside the program's folder, where
// a link or a second name may lead.
struct Planted {
  const char* name;
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside)> plant;
};

// What may stand at a temporary name: links to a file and to a missing name
// outside, a second name of a file outside, a FIFO, and a leftover of an
// earlier run.
inline std::vector<Planted> planted_at_temporary_names() {
  namespace stdfs = std::filesystem;
  return {
      {"link_to_a_file_outside",
       [](const stdfs::path& at, const stdfs::path& outside) {
         put_file(outside, "not the program's");
         stdfs::create_symlink(outside, at);
       }},
      {"link_to_a_missing_name_outside",
       [](const stdfs::path& at, const stdfs::path& outside) {
         stdfs::create_symlink(outside, at);
       }},
      {"second_name_of_a_file_outside",
       [](const stdfs::path& at, const stdfs::path& outside) {
         put_file(outside, "not the program's");
         stdfs::create_hard_link(outside, at);
       }},
      {"fifo", [](const stdfs::path& at, const stdfs::path&) { make_fifo(at); }},
      {"leftover_of_an_earlier_run",
       [](const stdfs::path& at, const stdfs::path&) { put_file(at, std::string(5000, 'x')); }},
  };
}

inline std::string planted_name(const ::testing::TestParamInfo<Planted>& info) {
  return info.param.name;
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
