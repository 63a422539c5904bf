// File facilities: whole-file reads, plain writes, rename, share-read open, free space.
// Writes under a temporary name: temp_file.h; folder locks: folder_lock.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "platform/fs/posix_io.h"

namespace okd::fs {

// What a read does with a symbolic link standing at the path itself.
enum class Links {
  Follow,  // read what it points to, under the same rules
  Refuse,  // fail with ELOOP
};

// Reads a whole regular file. Never blocks in the open and never opens
// anything else: a folder fails with EISDIR, a FIFO, socket or device with
// EINVAL. With max_bytes, a file larger than that fails with
// std::errc::file_too_large, also when it grows while it is read.
std::variant<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                     std::optional<uint64_t> max_bytes = {},
                                                     Links links = Links::Follow);

// Creates or truncates path and writes all bytes (no flush). Follows a link
// at path: for files that are not the program's own.
std::error_code write_file(const std::filesystem::path& path, std::string_view bytes);

// rename(2): replaces an existing target.
std::error_code rename_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Free bytes for an unprivileged user on the volume holding path.
std::variant<uint64_t, std::error_code> free_disk_space(const std::filesystem::path& path);

// An open, read-only regular file that keeps its inode while held; a link at
// the path is not followed and the open never blocks. See fs.cpp for what the
// open guarantees on POSIX and what it does not.
class SharedReadFile {
 public:
  static std::variant<SharedReadFile, std::error_code> open(const std::filesystem::path& path);
  // Reads up to n bytes at the current position into buf; 0 at the end.
  std::variant<size_t, std::error_code> read(char* buf, size_t n);
  // The length of the open file (fstat), whatever its path now names.
  std::variant<uint64_t, std::error_code> size() const;

 private:
  explicit SharedReadFile(int fd) : fd_(fd) {}
  detail::Fd fd_;
};

}  // namespace okd::fs
