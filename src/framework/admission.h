// Admission of one page command: decided from the command's name and the
// sending document's stamp alone, before anything else of the message is
// read, so a refused call is answered the same whatever its arguments.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/acl.h"

namespace okd::fw {

// The table's part of the decision: the context's Acl in the program; tests
// of the backend may put their own in its place.
using AdmissionTable = std::function<bool(std::string_view command, const Caller& caller)>;

struct PageCommand {
  std::string_view name;   // as the page sent it
  std::string_view stamp;  // the sending document's address, from the framework's script
  std::string_view window_label;
  std::string_view webview_label;
  // What the window's main frame has committed now; nothing before its first commit.
  const std::optional<std::string>& committed_url;
};

enum class Admission { Admit, Refuse };

// Admits when the table grants the name to the stamped document in this
// window and that document is still the one the main frame shows: a message
// of a replaced document may be handled after the next one has committed, and
// must not be judged as the newcomer's.
Admission admit_page_command(const AdmissionTable& table, const PageCommand& command);

// The same over the context's table.
Admission admit_page_command(const Acl& acl, const PageCommand& command);

}  // namespace okd::fw
