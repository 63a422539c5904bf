// Files written under a temporary name and renamed into place, safe against
// another copy of the program writing the same names at the same time.
#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/fs/posix_io.h"

namespace okd::fs {

// How long a write waits for another copy of the program that is writing the
// same temporary file. Such a write takes milliseconds, its flush on a busy
// disk at times seconds; the bound is there so that a copy that was stopped
// while it held the file never holds this one up for long (the save on the
// window's thread included).
inline constexpr std::chrono::milliseconds kTempFileLockWait{5000};

// A temporary file opened for writing, held under an exclusive advisory lock
// (flock) from its creation or truncation until it is renamed, removed or
// closed. Every writer of the name takes the lock before it truncates the
// file and checks afterwards that the name still leads to the file it locked,
// so no copy ever truncates, removes or renames a file that another copy is
// writing, and what a rename puts in place is always one writer's whole text.
// The kernel drops the lock with the process, however it ends. Closed by the
// destructor when close() was not called.
class TempFile {
 public:
  // Opens path for writing. A regular file with no other name is reused (a
  // leftover of an earlier run, or another copy's file once that copy has
  // let go of it); anything else there (a link, a FIFO, a device, a second
  // name of another file) is removed first and never written through or
  // opened; a folder is not removed and fails. Then waits at most lock_wait
  // for the lock (failing with resource_unavailable_try_again) and truncates
  // the file.
  static std::variant<TempFile, std::error_code> create(
      const std::filesystem::path& path, std::chrono::milliseconds lock_wait = kTempFileLockWait);

  // Writes all bytes (retrying short writes).
  std::error_code write(std::string_view bytes);
  // fsync(2): the file's data and metadata reach the disk.
  std::error_code flush();
  // rename(2) of the temporary name over target, with the lock still held;
  // the file stays open. A failure leaves both names as they were.
  std::error_code rename_to(const std::filesystem::path& target);
  // Removes the temporary name while it still leads to this file (the lock
  // still held), then closes the file; errors are ignored.
  void discard();
  // Closes the file, which lets go of the lock.
  std::error_code close();
  bool is_open() const { return fd_.is_open(); }

 private:
  TempFile(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  detail::Fd fd_;
  std::filesystem::path path_;
};

// Removes what stands at the temporary name tmp (a leftover, a link, a FIFO,
// an empty folder) unless another writer holds the file there, which is left
// alone. Does not wait.
void remove_unless_held(const std::filesystem::path& tmp);

// Writes bytes to tmp (same folder) as a TempFile, flushed, and renames it
// over path, so that readers see either the old or the new content. On any
// failure tmp is gone (unless another copy has taken it over meanwhile).
std::error_code write_file_atomic(const std::filesystem::path& path,
                                  const std::filesystem::path& tmp, std::string_view bytes);

}  // namespace okd::fs
