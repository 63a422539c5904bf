#include "framework/admission.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace okd::fw {
namespace {

// load_saved for local pages in "main", as the program grants it, and ping
// for one remote origin, so that the document check is seen for both kinds.
Acl table() {
  Acl acl;
  Grant local;
  local.window_patterns.emplace_back("main");
  acl.grants["load_saved"].push_back(local);
  Grant remote;
  remote.context = ExecutionContext::Remote;
  remote.remote_url_patterns = {"https://good.example/*"};
  remote.window_patterns.emplace_back("main");
  acl.grants["ping"].push_back(remote);
  return acl;
}

TEST(AdmitPageCommand, TheTableAndTheDocumentShownNowBothDecide) {
  const Acl acl = table();
  const std::string local = "okapp://localhost/index.html";
  const std::string good = "https://good.example/ui/";
  const std::optional<std::string> none;
  struct Case {
    const char* what;
    const char* name;
    std::string stamp;
    const char* window;
    std::optional<std::string> committed;
    Admission admission;
  };
  const Case cases[] = {
      {"local page in main", "load_saved", local, "main", local, Admission::Admit},
      {"local page, the asset host form committed", "load_saved", local, "main",
       "http://okapp.localhost/index.html?change=1", Admission::Admit},
      // A message of the replaced document, handled after the next committed.
      {"local page's message after the server's page committed", "load_saved", local, "main", good,
       Admission::Refuse},
      {"server page's message after a local page committed", "ping", good, "main", local,
       Admission::Refuse},
      {"remote page of its granted origin", "ping", good, "main", "https://good.example/ui/#x",
       Admission::Admit},
      {"remote page while another origin is shown", "ping", good, "main",
       "https://evil.example/ui/", Admission::Refuse},
      {"nothing committed yet", "load_saved", local, "main", none, Admission::Refuse},
      {"server page, no remote grant", "load_saved", good, "main", good, Admission::Refuse},
      {"window label in another case", "load_saved", local, "Main", local, Admission::Refuse},
      {"name outside the table", "Load_saved", local, "main", local, Admission::Refuse},
  };
  for (const auto& c : cases) {
    const PageCommand command{c.name, c.stamp, c.window, c.window, c.committed};
    EXPECT_EQ(admit_page_command(acl, command), c.admission) << c.what;
  }
}

// A table given in place of the context's (as backend tests do) decides the
// table's part; the document check still applies.
TEST(AdmitPageCommand, AGivenTableStillMeetsTheDocumentCheck) {
  const AdmissionTable all = [](std::string_view, const Caller&) { return true; };
  const std::optional<std::string> server = "http://127.0.0.1:8000/ui/";
  EXPECT_EQ(admit_page_command(all, {"x", "http://127.0.0.1:8000/", "main", "main", server}),
            Admission::Admit);
  EXPECT_EQ(admit_page_command(all, {"x", "okapp://localhost/", "main", "main", server}),
            Admission::Refuse);
}

}  // namespace
}  // namespace okd::fw
