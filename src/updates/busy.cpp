#include "updates/busy.h"

#include <filesystem>

#include "updates/state.h"

namespace okd::updates {

BusyFlag& update_busy() {
  static BusyFlag flag;
  return flag;
}

bool OperationLock::try_take(const fw::AppHandle& app) {
  auto dir = updates_dir(app);
  if (!is_ok(dir)) return true;
  auto taken = fs::FolderLock::try_take(std::get<std::filesystem::path>(dir));
  if (auto* lock = std::get_if<fs::FolderLock>(&taken)) {
    lock_.emplace(std::move(*lock));
    return true;
  }
  return std::get<std::error_code>(taken) != std::errc::resource_unavailable_try_again;
}

bool BusyHold::take(const fw::AppHandle& app) {
  if (held_) return true;
  if (!update_busy().take()) return false;
  // The flag first: inside this process only its holder ever asks for the
  // folder's lock, so a refusal there means another copy.
  if (!operation_.try_take(app)) {
    update_busy().release();
    return false;
  }
  held_ = true;
  return true;
}

void BusyHold::release() {
  if (!held_) return;
  operation_.release();
  update_busy().release();
  held_ = false;
}

}  // namespace okd::updates
