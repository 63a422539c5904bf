// Two copies of the updater on the same folders: separate processes (the
// update_copy helper) running the download and the installer start against
// loopback HTTPS servers. Their operations exclude each other as they do
// inside one process, and what is stored or started is always the package
// that the copy which answered checked.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "integration/download/fixture.h"
#include "support/file_faults.h"
#include "updates/status.h"

namespace okd::download_test {
namespace {

using namespace std::chrono_literals;
using okd::testing::kind_of;

// The helper as a child process with its standard input and output piped.
class CopyProcess {
 public:
  CopyProcess(const fs::path& app_dir, const std::string& operation, const std::string& ca_file) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    const std::string now = std::to_string(kNow);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::execl(OKD_UPDATE_COPY, OKD_UPDATE_COPY, app_dir.c_str(), operation.c_str(),
              test_public_key().c_str(), ca_file.c_str(), now.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~CopyProcess() {
    ::close(to_);
    ::close(from_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // The next line the copy wrote, parsed, or nothing when none came within
  // timeout (or the copy ended).
  std::optional<Json> next_line(std::chrono::milliseconds timeout = 60s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return Json::parse(line, nullptr, false);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      struct pollfd p {
        from_, POLLIN, 0
      };
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  // The outcome line ({"value": ...} or {"error": ...}).
  Json outcome() {
    auto line = next_line();
    return line ? *line : Json{{"error", "the copy never answered"}};
  }
  void send_line() { (void)!::write(to_, "\n", 1); }
  void kill() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  bool reaped_ = false;
  std::string buffer_;
};

std::string outcome_text(const Json& outcome) {
  if (outcome.contains("error")) return outcome["error"];
  return "phase " + outcome["value"].value("phase", std::string("?"));
}

// The package by its request's arrival: the first request waits for first_,
// every later one for later_; both closed until the test opens them.
class HeldPackages {
 public:
  HeldPackages(const TestCa& ca, std::string body)
      : body_(std::move(body)), https_(ca, [this](const RecordedRequest&) { return answer(); }) {
    first_.close();
    later_.close();
  }
  ~HeldPackages() {
    first_.open();
    later_.open();
  }
  std::string url() const { return https_.url("/OrvaneKeth-0.4.0.exe"); }
  // Waits until n requests have arrived (each is held at its gate).
  bool wait_for_arrivals(size_t n, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    return arrived_cv_.wait_for(lock, timeout, [&] { return arrivals_ >= n; });
  }
  size_t arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }
  Gate first_, later_;

 private:
  Reply answer() {
    size_t n;
    {
      std::lock_guard lock(mutex_);
      n = ++arrivals_;
    }
    arrived_cv_.notify_all();
    (n == 1 ? first_ : later_).pass(60s);
    return Reply::text(200, body_, "application/octet-stream");
  }

  std::string body_;
  std::mutex mutex_;
  std::condition_variable arrived_cv_;
  size_t arrivals_ = 0;
  LoopbackServer https_;
};

class TwoCopies : public PackageFixture {
 protected:
  // A catalog on the server that offers body at url, checked here so that
  // catalog.json holds it.
  Json offer(const std::string& body, const std::string& url) {
    Json release = release_for(body);
    release["package_url"] = url;
    servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(Json::array({release})))));
    write_state(state_with());
    auto checked = updates::run_update_check(app_, updates::updater_options());
    EXPECT_TRUE(is_ok(checked));
    return release;
  }
  std::unique_ptr<CopyProcess> copy(const std::string& operation) {
    return std::make_unique<CopyProcess>(app_dir_, operation, servers_.ca().ca_file());
  }
  // Waits until the copy has answered (the line is kept in answer) or a
  // further package request has arrived.
  std::optional<Json> answer_or_request(CopyProcess& c, HeldPackages& packages, size_t requests) {
    for (;;) {
      if (auto line = c.next_line(20ms)) return line;
      if (packages.arrivals() >= requests) return std::nullopt;
    }
  }
};

struct Timing {
  const char* name;
  bool first_ends_before_the_second_goes_on;
};

class DownloadsOfTwoCopies : public TwoCopies, public ::testing::WithParamInterface<Timing> {};

// The first copy's request is held; the second copy starts meanwhile. Then
// both go on at once, or the first one ends before the second goes on.
TEST_P(DownloadsOfTwoCopies, OneDownloadsAndTheOtherIsBusy) {
  const std::string body = package_body(300000, 7);
  HeldPackages packages(servers_.ca(), body);
  offer(body, packages.url());

  auto first = copy("download");
  ASSERT_TRUE(packages.wait_for_arrivals(1)) << "the first copy never asked for the package";
  auto second = copy("download");
  std::optional<Json> second_outcome = answer_or_request(*second, packages, 2);

  Json first_outcome;
  std::string stored_at_first_answer;
  if (GetParam().first_ends_before_the_second_goes_on) {
    packages.first_.open();
    first_outcome = first->outcome();
    stored_at_first_answer = file_summary(installer_file());
    packages.later_.open();
  } else {
    packages.first_.open();
    packages.later_.open();
    first_outcome = first->outcome();
  }
  if (!second_outcome) second_outcome = second->outcome();

  const std::string a = outcome_text(first_outcome), b = outcome_text(*second_outcome);
  std::cout << GetParam().name << ": first copy " << a << ", second copy " << b << ", installer "
            << file_summary(installer_file()) << "\n";
  EXPECT_EQ(a, "phase ready");
  if (!stored_at_first_answer.empty()) {
    EXPECT_EQ(stored_at_first_answer, summary(body)) << "stored when the first copy answered";
  }
  EXPECT_EQ(b, updates::kUpdateBusyText);
  EXPECT_EQ(packages.arrivals(), 1u) << "the refused copy asked for the package";
  EXPECT_EQ(file_summary(installer_file()), summary(body));
  EXPECT_EQ(read_state().value("phase", ""), "ready");
  EXPECT_EQ(kind_of(part_file()), "missing");
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadsOfTwoCopies,
                         ::testing::Values(Timing{"together", false},
                                           Timing{"one_after_the_other", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// While one copy starts the installer it checked, the other copy's download
// of another package (its catalog.json offers one) must not take the
// installer's name: what is started is what was hashed.
TEST_F(TwoCopies, TheInstallerStartedIsTheOneWhoseHashWasChecked) {
  const std::string checked = package_body(200000, 11);
  const std::string other = package_body(200000, 12);
  PackageServer& served = packages_;
  served.set("/checked.exe", Reply::text(200, checked, "application/octet-stream"));
  served.set("/other.exe", Reply::text(200, other, "application/octet-stream"));
  offer(checked, served.url("/checked.exe"));
  ASSERT_TRUE(is_ok(updates::download_package(app_, updates::updater_options())));
  // The stored catalog now offers the other package; the server's (which the
  // install asks afresh) still the checked one.
  Json release = release_for(other);
  release["package_url"] = served.url("/other.exe");
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release}))));

  auto installing = copy("install");
  auto launching = installing->next_line();
  ASSERT_TRUE(launching && launching->contains("launching")) << "the install did not start";
  auto downloading = copy("download");
  const Json download_outcome = downloading->outcome();
  installing->send_line();
  auto launched = installing->next_line();
  const Json install_outcome = installing->outcome();

  ASSERT_TRUE(launched && launched->contains("launched"));
  std::cout << "install while the other copy downloads: the other copy "
            << outcome_text(download_outcome) << "; started " << (*launched)["launched"]
            << " (checked " << summary(checked) << ")\n";
  EXPECT_EQ(outcome_text(download_outcome), updates::kUpdateBusyText);
  EXPECT_EQ((*launched)["launched"], summary(checked));
  EXPECT_EQ(outcome_text(install_outcome), "phase install_requested");
}

// A copy killed in the middle of its download frees the operation: until
// then the other copy's status poll leaves the running phase alone and its
// download is refused; afterwards the poll recovers the phase and the
// download runs.
TEST_F(TwoCopies, AKilledCopyFreesTheOperation) {
  const std::string body = package_body(100000, 5);
  HeldPackages packages(servers_.ca(), body);
  offer(body, packages.url());

  auto killed = copy("download");
  ASSERT_TRUE(packages.wait_for_arrivals(1));
  ASSERT_EQ(read_state().value("phase", ""), "downloading");

  Outcome status = invoke("update_status");
  ASSERT_TRUE(status.value) << status.error.value_or("");
  EXPECT_EQ((*status.value)["phase"], "downloading") << "the poll recovered a running download";
  EXPECT_EQ(kind_of(part_file()), "file") << "the poll removed the running copy's update.part";
  EXPECT_EQ(outcome_text(copy("download")->outcome()), updates::kUpdateBusyText);

  killed->kill();
  status = invoke("update_status");
  ASSERT_TRUE(status.value) << status.error.value_or("");
  EXPECT_EQ((*status.value)["phase"], "error");
  EXPECT_EQ((*status.value)["message"], "Önceki işlem yarıda kaldı; yeniden deneyin");
  EXPECT_EQ(kind_of(part_file()), "missing");

  packages.later_.open();
  EXPECT_EQ(outcome_text(copy("download")->outcome()), "phase ready");
  EXPECT_EQ(file_summary(installer_file()), summary(body));
}

}  // namespace
}  // namespace okd::download_test
