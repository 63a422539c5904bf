#include "platform/fs/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace okd::fs {
namespace {

using detail::close_fd;
using detail::last_error;
using detail::open_retry;
using detail::write_all;

// Why st is not a regular file, as an error.
std::error_code not_regular(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::is_a_directory);
  if (S_ISLNK(st.st_mode)) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  return std::make_error_code(std::errc::invalid_argument);
}

// A read-only descriptor of the regular file at path. The metadata is looked
// at first, so that a FIFO or device is never opened at all (opening a device
// can have effects of its own); the open itself does not block and does not
// follow a link unless asked, and the descriptor is checked again, since the
// name may have been replaced in between.
std::variant<int, std::error_code> open_regular(const std::filesystem::path& path, Links links) {
  struct stat st {};
  const int looked =
      links == Links::Follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (looked != 0) return last_error();
  if (!S_ISREG(st.st_mode)) return not_regular(st);
  const int fd =
      open_retry(path.c_str(), O_RDONLY | O_NONBLOCK | (links == Links::Refuse ? O_NOFOLLOW : 0));
  if (fd < 0) return last_error();
  if (::fstat(fd, &st) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_regular(st);
  }
  return fd;
}

}  // namespace

std::variant<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                     std::optional<uint64_t> max_bytes,
                                                     Links links) {
  auto opened = open_regular(path, links);
  if (auto* ec = std::get_if<std::error_code>(&opened)) return *ec;
  const int fd = std::get<int>(opened);
  struct stat st {};
  if (max_bytes && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) > *max_bytes) {
    ::close(fd);
    return std::make_error_code(std::errc::file_too_large);
  }
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto ec = last_error();
      ::close(fd);
      return ec;
    }
    if (n == 0) break;
    if (max_bytes && out.size() + static_cast<uint64_t>(n) > *max_bytes) {
      ::close(fd);
      return std::make_error_code(std::errc::file_too_large);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes) {
  const int fd = open_retry(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return last_error();
  auto ec = write_all(fd, bytes);
  const auto closed = close_fd(fd);
  return ec ? ec : closed;
}

std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
  return {};
}

std::variant<uint64_t, std::error_code> free_disk_space(const std::filesystem::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return last_error();
  return static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
}

// POSIX has no share modes. What the open gives: the descriptor pins the
// inode, so renaming, replacing or deleting the path afterwards does not change
// what is read through it; a shared advisory lock (flock) tells cooperating
// programs that the file is in use. It does not stop another process of the
// same user from writing into the inode itself.
std::variant<SharedReadFile, std::error_code> SharedReadFile::open(
    const std::filesystem::path& path) {
  auto opened = open_regular(path, Links::Refuse);
  if (auto* ec = std::get_if<std::error_code>(&opened)) return *ec;
  const int fd = std::get<int>(opened);
  if (detail::flock_retry(fd, LOCK_SH | LOCK_NB) != 0) {
    const auto ec = last_error();
    ::close(fd);
    return ec;
  }
  return SharedReadFile(fd);
}

std::variant<size_t, std::error_code> SharedReadFile::read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_.get(), buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return last_error();
  }
}

std::variant<uint64_t, std::error_code> SharedReadFile::size() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return last_error();
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace okd::fs
