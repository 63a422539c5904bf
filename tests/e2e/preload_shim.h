// What the end-to-end tests' preload shims share. A shim is loaded into the
// program under test with LD_PRELOAD, wraps a few WebKit calls, passes each
// on unchanged to the real function and writes what it saw as JSON lines.
#pragma once

#include <dlfcn.h>
#include <jsc/jsc.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace okd::preload {

using Json = nlohmann::json;

// True in the program itself, false in the WebKit processes it starts.
inline bool in_program() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).filename() ==
         "orvane-keth-desktop";
}

namespace {
// WebKit's own processes are started from the program; they need no shim.
__attribute__((constructor)) void keep_out_of_child_processes() {
  if (in_program()) ::unsetenv("LD_PRELOAD");
}
}  // namespace

// A variable of the program's environment; empty in any other process.
inline std::string program_env(const char* name) {
  const char* v = ::getenv(name);
  return v && in_program() ? std::string(v) : std::string();
}

// The parts of a list written with commas between them.
inline std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> parts;
  for (std::string rest = list; !rest.empty();) {
    const size_t comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  return parts;
}

// Appends one line to the file at path; nothing when path is empty.
inline void append_line(const std::string& path, const Json& line) {
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line.dump() << "\n";
}

// The real function that a wrapper of the same name stands in front of.
template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// The text of a script value, as the page would read it back.
inline std::string value_text(JSCValue* value) {
  char* text = jsc_value_to_string(value);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

}  // namespace okd::preload
