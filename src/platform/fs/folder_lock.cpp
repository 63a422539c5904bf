#include "platform/fs/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace okd::fs {

std::variant<FolderLock, std::error_code> FolderLock::try_take(
    const std::filesystem::path& folder) {
  const int fd = detail::open_retry(folder.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return detail::last_error();
  if (detail::flock_retry(fd, LOCK_EX | LOCK_NB) != 0) {
    const std::error_code ec(errno == EWOULDBLOCK ? EAGAIN : errno, std::generic_category());
    ::close(fd);
    return ec;
  }
  return FolderLock(fd);
}

}  // namespace okd::fs
