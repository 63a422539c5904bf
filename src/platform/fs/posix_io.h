// Small POSIX helpers shared by the file facilities. Their classes hold an
// Fd; nothing else here is part of their API.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <sys/file.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <utility>

namespace okd::fs::detail {

inline std::error_code last_error() {
  return {errno, std::generic_category()};
}

inline int open_retry(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

inline std::error_code write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

inline std::error_code close_fd(int fd) {
  // close(2) must not be retried on EINTR: the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return last_error();
  return {};
}

// flock(2), retried when a signal interrupts it.
inline int flock_retry(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// An open descriptor that its owner closes: by close(), which reports the
// error, or else when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      drop();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { drop(); }

  int get() const { return fd_; }
  bool is_open() const { return fd_ >= 0; }
  std::error_code close() { return fd_ < 0 ? std::error_code{} : close_fd(std::exchange(fd_, -1)); }

 private:
  void drop() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }
  int fd_ = -1;
};

}  // namespace okd::fs::detail
