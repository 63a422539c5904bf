#include "platform/fs/temp_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <utility>

#include "platform/fs/posix_io.h"

namespace okd::fs {
namespace {

using detail::last_error;
using detail::open_retry;
using detail::write_all;
using Clock = std::chrono::steady_clock;

std::error_code timed_out() {
  return std::make_error_code(std::errc::resource_unavailable_try_again);
}

// True when path (not followed) names the regular, single-named file open as
// fd: a writer that waited for the lock may find that the file it locked was
// renamed into place or removed meanwhile, and must then start again.
bool names_file(const std::filesystem::path& path, int fd) {
  struct stat open_st {
  }, named_st{};
  if (::fstat(fd, &open_st) != 0 || ::lstat(path.c_str(), &named_st) != 0) return false;
  return S_ISREG(open_st.st_mode) && open_st.st_nlink == 1 && open_st.st_dev == named_st.st_dev &&
         open_st.st_ino == named_st.st_ino;
}

// flock without blocking, retried with a growing pause until deadline. The
// pause starts small: the holder is another copy's write of a few bytes.
std::error_code lock_until(int fd, Clock::time_point deadline) {
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    if (detail::flock_retry(fd, LOCK_EX | LOCK_NB) == 0) return {};
    if (errno != EWOULDBLOCK) return last_error();
    const auto now = Clock::now();
    if (now >= deadline) return timed_out();
    std::this_thread::sleep_for(std::min<Clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

// A descriptor for writing the file at path, or what to do instead: nothing
// (-1 with no error) means look again.
std::variant<int, std::error_code> open_for_writing(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return last_error();
    const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    // Another copy created it first: look again.
    if (fd < 0 && errno == EEXIST) return -1;
    if (fd < 0) return last_error();
    return fd;
  }
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    // Not truncated here: only the holder of the lock may do that. Should the
    // name change into a link or FIFO in between, the open refuses the link
    // and does not wait on the FIFO, and the check after the lock refuses
    // anything that is not this single-named regular file.
    const int fd = open_retry(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno == ENOENT || errno == ELOOP || errno == ENXIO) return -1;
    return last_error();
  }
  // unlink removes a link itself, never what it points to, and a second name
  // without touching the file's content. A folder fails.
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return last_error();
  return -1;
}

}  // namespace

std::variant<TempFile, std::error_code> TempFile::create(const std::filesystem::path& path,
                                                         std::chrono::milliseconds lock_wait) {
  const auto deadline = Clock::now() + lock_wait;
  for (;;) {
    auto opened = open_for_writing(path);
    if (auto* ec = std::get_if<std::error_code>(&opened)) return *ec;
    const int fd = std::get<int>(opened);
    if (fd >= 0) {
      if (auto ec = lock_until(fd, deadline)) {
        ::close(fd);
        return ec;
      }
      if (names_file(path, fd)) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
            ::ftruncate(fd, 0) != 0) {
          const auto ec = last_error();
          ::close(fd);
          return ec;
        }
        return TempFile(fd, path);
      }
      ::close(fd);
    }
    if (Clock::now() >= deadline) return timed_out();
  }
}

std::error_code TempFile::write(std::string_view bytes) {
  if (!fd_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_all(fd_.get(), bytes);
}

std::error_code TempFile::flush() {
  if (!fd_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  int rc;
  do {
    rc = ::fsync(fd_.get());
  } while (rc != 0 && errno == EINTR);
  return rc == 0 ? std::error_code{} : last_error();
}

std::error_code TempFile::rename_to(const std::filesystem::path& target) {
  if (!fd_.is_open()) return std::make_error_code(std::errc::bad_file_descriptor);
  // Copies of this program never take the name from a file they do not hold;
  // the check keeps anything else that did from being renamed in its place.
  if (!names_file(path_, fd_.get()))
    return std::make_error_code(std::errc::no_such_file_or_directory);
  if (::rename(path_.c_str(), target.c_str()) != 0) return last_error();
  return {};
}

void TempFile::discard() {
  if (!fd_.is_open()) return;
  if (names_file(path_, fd_.get())) ::unlink(path_.c_str());
  (void)fd_.close();
}

std::error_code TempFile::close() {
  return fd_.close();
}

void remove_unless_held(const std::filesystem::path& tmp) {
  // Taken like a writer, so it removes nothing that a writer holds.
  auto taken = TempFile::create(tmp, std::chrono::milliseconds(0));
  if (auto* file = std::get_if<TempFile>(&taken)) {
    file->discard();
  } else if (std::get<std::error_code>(taken) == std::errc::is_a_directory) {
    ::rmdir(tmp.c_str());  // fails, and so keeps it, unless it is empty
  }
}

std::error_code write_file_atomic(const std::filesystem::path& path,
                                  const std::filesystem::path& tmp, std::string_view bytes) {
  auto created = TempFile::create(tmp);
  if (auto* ec = std::get_if<std::error_code>(&created)) return *ec;
  auto& file = std::get<TempFile>(created);
  std::error_code ec = file.write(bytes);
  if (!ec) ec = file.flush();
  if (!ec) ec = file.rename_to(path);
  if (ec) {
    file.discard();
    return ec;
  }
  // The bytes reached the disk with the flush and are in place: a failing
  // close has nothing left to lose.
  (void)file.close();
  return {};
}

}  // namespace okd::fs
