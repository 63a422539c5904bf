// What keeps the update operations (check, download, install, background
// pass) apart: a flag inside this process and, across the copies of the
// program that share the updates folder, a lock on that folder.
#pragma once

#include <atomic>
#include <optional>

#include "framework/app.h"
#include "platform/fs/folder_lock.h"

namespace okd::updates {

// One process-wide flag. Not stored anywhere.
class BusyFlag {
 public:
  // True when this caller now holds the flag; false when another holds it.
  bool take() { return !busy_.exchange(true); }
  void release() { busy_.exchange(false); }
  bool read() const { return busy_.load(); }

 private:
  std::atomic<bool> busy_{false};
};

BusyFlag& update_busy();

// The other copies' part: an exclusive lock on the updates folder itself (an
// inode no temporary file shares), held by whichever copy runs an operation.
// The kernel drops it when that copy ends, also when it is killed.
class OperationLock {
 public:
  OperationLock() = default;
  OperationLock(const OperationLock&) = delete;
  OperationLock& operator=(const OperationLock&) = delete;
  // Takes the lock without waiting. False only while another holder has it;
  // true when taken, and also when the updates folder cannot be found or
  // locked at all: the flag then decides alone, and the operation fails at
  // its own step with its own text.
  bool try_take(const fw::AppHandle& app);
  void release() { lock_.reset(); }

 private:
  std::optional<fs::FolderLock> lock_;
};

// Holds update_busy() and the operation lock from a successful take until
// release() or the end of the scope, whichever comes first, so that no way
// out (an exception included) leaves either held.
class BusyHold {
 public:
  BusyHold() = default;
  BusyHold(const BusyHold&) = delete;
  BusyHold& operator=(const BusyHold&) = delete;
  ~BusyHold() { release(); }
  // True when this caller now holds both; false, with neither held, while an
  // operation of this or of another copy runs.
  bool take(const fw::AppHandle& app);
  void release();

 private:
  bool held_ = false;
  OperationLock operation_;
};

}  // namespace okd::updates
