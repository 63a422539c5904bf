#include "platform/clock/clock.h"

#include <time.h>

namespace okd::clock {

uint64_t unix_now() {
  timespec ts{};
  // A clock set before 1970 has no unsigned reading; it counts as the epoch.
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec);
}

}  // namespace okd::clock
