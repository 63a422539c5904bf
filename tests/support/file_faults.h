// Files that are not what a program expects, for tests of its readers and
// writers: FIFOs, links, files too deep or too large, and writes that fail
// part way.
#pragma once

#include <signal.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/json/json.h"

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

// A reader's own file, as each case below writes it: its usual content
// nested levels deep or padded to bytes, and a usable file for a link to
// lead to.
struct ReaderFile {
  std::function<std::string(std::size_t levels)> nested;
  std::function<std::string(std::size_t bytes)> sized;
  std::string usable;
  std::size_t max_bytes;
};

// What a case puts at the reader's file, which each reader's table turns into
// its own outcome.
enum class Planting {
  usable,                 // the reader takes the content
  too_deep,               // nested past the JSON reader's bound
  too_large,              // larger than the reader's bound
  not_a_regular_file,     // a FIFO, a folder, or a link to either
  link_to_a_usable_file,  // followed or refused, as the reader's rule says
};

struct UnusableFile {
  const char* name;
  Planting planting;
  // at is the reader's file, outside a name beside the program's folder.
  std::function<void(const std::filesystem::path& at, const std::filesystem::path& outside,
                     const ReaderFile& file)>
      plant;
};

// Every reader of a small JSON file meets these: nesting and size at and past
// their bounds, FIFOs, folders and links.
inline std::vector<UnusableFile> unusable_files() {
  namespace stdfs = std::filesystem;
  using P = Planting;
  return {
      {"nesting_at_the_bound", P::usable,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile& f) {
         put_file(at, f.nested(json::MAX_NESTING));
       }},
      {"nesting_one_past_the_bound", P::too_deep,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile& f) {
         put_file(at, f.nested(json::MAX_NESTING + 1));
       }},
      {"nested_60000_deep", P::too_deep,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile& f) {
         put_file(at, f.nested(60000));
       }},
      {"size_at_the_bound", P::usable,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile& f) {
         put_file(at, f.sized(f.max_bytes));
       }},
      {"one_byte_past_the_size_bound", P::too_large,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile& f) {
         put_file(at, f.sized(f.max_bytes + 1));
       }},
      {"fifo", P::not_a_regular_file,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile&) { make_fifo(at); }},
      {"link_to_a_fifo", P::not_a_regular_file,
       [](const stdfs::path& at, const stdfs::path& outside, const ReaderFile&) {
         link_to_fifo(at, outside);
       }},
      {"folder", P::not_a_regular_file,
       [](const stdfs::path& at, const stdfs::path&, const ReaderFile&) {
         stdfs::create_directories(at);
         put_file(at / "inside", "x");
       }},
      {"link_to_a_folder", P::not_a_regular_file,
       [](const stdfs::path& at, const stdfs::path& outside, const ReaderFile&) {
         stdfs::create_directories(outside);
         stdfs::create_symlink(outside, at);
       }},
      {"link_to_a_usable_file", P::link_to_a_usable_file,
       [](const stdfs::path& at, const stdfs::path& outside, const ReaderFile& f) {
         put_file(outside, f.usable);
         stdfs::create_symlink(outside, at);
       }},
  };
}

inline std::string unusable_file_name(const ::testing::TestParamInfo<UnusableFile>& info) {
  return info.param.name;
}

// The opens, from now on, of the FIFO that a case planted at a reader's file,
// itself or behind a link (inotify IN_OPEN); none when nothing of the kind
// was planted there. The kernel queues the event as the open happens, so
// counting afterwards needs no wait; looking at a file's metadata is no open.
class PlantedFifoOpens {
 public:
  explicit PlantedFifoOpens(const std::filesystem::path& at) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0 || ::inotify_add_watch(fd_, at.c_str(), IN_OPEN) < 0)
      throw std::system_error(errno, std::generic_category(), "inotify " + at.string());
  }
  ~PlantedFifoOpens() {
    if (fd_ >= 0) ::close(fd_);
  }
  PlantedFifoOpens(const PlantedFifoOpens&) = delete;
  PlantedFifoOpens& operator=(const PlantedFifoOpens&) = delete;

  int count() {
    if (fd_ < 0) return 0;
    alignas(struct inotify_event) char buf[4096];
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        if (e->mask & IN_OPEN) ++opens_;
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
      }
    }
    return opens_;
  }

 private:
  int fd_ = -1;
  int opens_ = 0;
};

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
