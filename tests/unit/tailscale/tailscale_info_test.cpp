#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "main/tailscale/tailscale.h"

namespace okd::app {
namespace {

process::Captured ended(int code, std::string out, std::string err = "") {
  process::Captured c;
  c.started = true;
  c.exit_code = code;
  c.out = std::move(out);
  c.err = std::move(err);
  return c;
}

TEST(TailscaleInfoFrom, AnswersFromTheClientsRun) {
  struct Case {
    std::string what;
    process::Captured run;
    TailscaleInfo info;
  };
  process::Captured not_started;
  not_started.start_error = "No such file or directory";
  process::Captured timed_out = ended(-1, "100.64.0.1\n");
  timed_out.timed_out = true;
  process::Captured wait_failed = ended(-1, "100.64.0.1\n");
  wait_failed.wait_failed = true;

  const std::vector<Case> cases = {
      {"not started", not_started, {false, false, ""}},
      {"killed after the limit", timed_out, {false, false, ""}},
      {"reading failed", wait_failed, {false, false, ""}},
      {"address with CR LF", ended(0, "100.101.102.103\r\n"), {true, true, "100.101.102.103"}},
      {"address without line end", ended(0, "100.101.102.103"), {true, true, "100.101.102.103"}},
      {"only the first line counts", ended(0, "100.1.1.1\n100.2.2.2\n"), {true, true, "100.1.1.1"}},
      {"empty first line", ended(0, "\n100.101.102.103\n"), {false, true, ""}},
      {"blank first line", ended(0, " \t\r\n100.101.102.103\n"), {false, true, ""}},
      {"no output", ended(0, ""), {false, true, ""}},
      {"unicode blanks trimmed",
       ended(0,
             "\xC2\xA0\xE3\x80\x80"
             "100.1.2.3\xE2\x80\x83\r\n"),
       {true, true, "100.1.2.3"}},
      {"not checked to be an address", ended(0, "not logged in\n"), {true, true, "not logged in"}},
      {"invalid UTF-8 replaced", ended(0, "100.1\xFF\n"), {true, true, "100.1\xEF\xBF\xBD"}},
      {"non-zero exit", ended(1, "100.101.102.103\n", "stopped"), {false, true, ""}},
      {"stderr ignored", ended(0, "100.64.0.7\n", "warning\n"), {true, true, "100.64.0.7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tailscale_info_from(c.run), c.info);
  }
}

TEST(TailscaleInfoFrom, JsonHasExactlyTheThreeKeysInOrder) {
  nlohmann::json j = to_json({true, true, "100.101.102.103"});
  EXPECT_EQ(j.dump(), R"({"connected":true,"installed":true,"ip":"100.101.102.103"})");
  EXPECT_EQ(to_json({}).dump(), R"({"connected":false,"installed":false,"ip":""})");
}

}  // namespace
}  // namespace okd::app
