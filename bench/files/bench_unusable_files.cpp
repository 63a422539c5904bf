// Loads a state.json of 100 MB (the size given in MiB as the first argument)
// through load_update_state, and asks a stand-in Tailscale client that prints
// an address followed by 50 MB (the second argument) through tailscale_info;
// prints the time and the peak resident memory of each, each measured in a
// child process of its own so that the figures do not mix.
//
//   build/bench/files/bench_unusable_files [state MiB] [client MB]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "framework/testing/fake_app.h"
#include "main/tailscale/tailscale.h"
#include "updates/state.h"

namespace fs = std::filesystem;

namespace {

// Runs work in a child; prints its wall time and the child's peak RSS.
void measure(const char* what, const std::function<std::string()>& work) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) std::exit(1);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    const std::string outcome = work();
    ssize_t ignored = ::write(pipe_fds[1], outcome.data(), outcome.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string outcome;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) outcome.append(buf, n);
  ::close(pipe_fds[0]);
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-44s %8.3f s  peak RSS %8.1f MiB  (%s)\n", what, seconds, usage.ru_maxrss / 1024.0,
              outcome.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const long state_mib = argc > 1 ? std::atol(argv[1]) : 100;
  const long client_mb = argc > 2 ? std::atol(argv[2]) : 50;
  const fs::path root =
      fs::temp_directory_path() / ("okd-bench-files-" + std::to_string(::getpid()));
  const fs::path app_dir = root / "com.orvane.keth.desktop";
  fs::create_directories(app_dir / "updates");

  {
    std::ofstream out(app_dir / "updates" / "state.json", std::ios::binary);
    out << R"({"phase":"ready","pad":")";
    const std::string chunk(1 << 20, 'p');
    for (long i = 0; i < state_mib; ++i) out << chunk;
    out << "\"}";
  }
  measure(("load_update_state, state.json of " + std::to_string(state_mib) + " MiB").c_str(), [&] {
    auto app = std::make_shared<okd::fw::testing::FakeApp>(app_dir, 0);
    const auto state = okd::updates::load_update_state(app);
    return "phase " + state.value("phase", std::string("?"));
  });

  const fs::path client = root / "tailscale";
  std::ofstream(client) << "#!/bin/sh\necho 100.101.102.103\nhead -c " << client_mb * 1000000
                        << " /dev/zero\n";
  fs::permissions(client, fs::perms::owner_all);
  measure(("tailscale_info, " + std::to_string(client_mb) + " MB of output").c_str(), [&] {
    okd::app::TailscaleOptions options;
    options.client = client;
    const auto info = okd::app::tailscale_info(options);
    return "ip " + info.ip;
  });

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
