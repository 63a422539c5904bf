// An exclusive advisory lock on a folder, held by an open descriptor of it.
#pragma once

#include <filesystem>
#include <system_error>
#include <variant>

#include "platform/fs/posix_io.h"

namespace okd::fs {

// flock(2) on the folder itself. Two holders conflict also inside one
// process (each take opens the folder anew); the kernel drops the lock when
// the holder closes it or its process ends, however it ends.
class FolderLock {
 public:
  // Takes the lock without waiting: resource_unavailable_try_again while
  // another holds it.
  static std::variant<FolderLock, std::error_code> try_take(const std::filesystem::path& folder);

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  detail::Fd fd_;
};

}  // namespace okd::fs
