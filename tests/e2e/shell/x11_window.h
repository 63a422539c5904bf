// Finding a program's top-level X window and closing it the way a window
// manager does, with a WM_DELETE_WINDOW message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace okd::testing {

// One connection to the display named by DISPLAY.
class X11Display {
 public:
  X11Display();
  ~X11Display();
  X11Display(const X11Display&) = delete;
  X11Display& operator=(const X11Display&) = delete;
  bool open() const { return display_ != nullptr; }

  // The top-level window whose _NET_WM_PID is pid and whose title is title,
  // waiting up to timeout for it to appear; 0 when none does.
  unsigned long find_window(pid_t pid, const std::string& title, std::chrono::milliseconds timeout);
  // The minimum size the window asks of the window manager, if any.
  std::optional<std::pair<int, int>> min_size(unsigned long window);
  // True when the window lists WM_DELETE_WINDOW among its WM_PROTOCOLS.
  bool takes_delete_window(unsigned long window);
  // Sends WM_PROTOCOLS / WM_DELETE_WINDOW to the window, as a window
  // manager does when the user closes it.
  bool send_delete_window(unsigned long window);

 private:
  void* display_ = nullptr;
};

}  // namespace okd::testing
