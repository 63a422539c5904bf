// Wall clock in whole UNIX seconds.
#pragma once

#include <cstdint>
#include <functional>

namespace okd::clock {

using UnixClock = std::function<uint64_t()>;

// Seconds since 1970-01-01 00:00:00 UTC, rounded down.
uint64_t unix_now();

}  // namespace okd::clock
