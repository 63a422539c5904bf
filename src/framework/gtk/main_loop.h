// Running program code on the GLib main loop of the backend.
#pragma once

#include <cstdio>
#include <exception>
#include <functional>

namespace okd::fw::gtk {

// Program code called back from GLib or WebKit: an exception must not unwind
// through their C frames, so it is reported here and the main loop goes on.
template <class Fn>
void run_from_main_loop(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread work failed\n");
  }
}

// Runs fn on the default main context, always from the queue (never inline),
// so callers on the main thread see the same order as everyone else. Any
// thread.
void post_to_main(std::function<void()> fn);

}  // namespace okd::fw::gtk
