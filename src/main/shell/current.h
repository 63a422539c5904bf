// Current: the origin of the server the main window is connected to.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace okd::app {

// Shared by reference between the managed-state registry, the setup step and
// the navigation guard. Written only by connect, read only by the guard.
//
// std::mutex has no poisoned state: a holder that throws releases the lock
// through its guard, and the value it was replacing is either the old or the
// new origin, never a torn one. The guard's "poisoned lock denies" case
// therefore cannot arise; nothing under the lock can throw but the string
// copy, which happens before the lock is taken.
struct Current {
  std::mutex lock;
  std::optional<std::string> value;
};

}  // namespace okd::app
