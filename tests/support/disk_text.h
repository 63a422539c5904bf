// Whether what a webview session stores has reached its files: the storage
// databases write on their own schedule, so tests wait for the bytes.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

namespace okd::testing {

// True once some file under dir holds text, as UTF-8 or as UTF-16 (the
// storage databases keep values in either).
inline bool written_under(const std::filesystem::path& dir, std::string_view text) {
  std::string wide;
  for (char c : text) wide += {c, '\0'};
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.find(text) != std::string::npos || bytes.find(wide) != std::string::npos) return true;
  }
  return false;
}

}  // namespace okd::testing
