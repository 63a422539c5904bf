#include "framework/admission.h"

#include "framework/context.h"

namespace okd::fw {

Admission admit_page_command(const AdmissionTable& table, const PageCommand& command) {
  const Caller caller{command.window_label, command.webview_label, command.stamp};
  if (!table(command.name, caller)) return Admission::Refuse;
  if (!same_document_origin(command.stamp, command.committed_url)) return Admission::Refuse;
  return Admission::Admit;
}

Admission admit_page_command(const Acl& acl, const PageCommand& command) {
  return admit_page_command(
      [&acl](std::string_view name, const Caller& caller) { return admit(acl, name, caller); },
      command);
}

}  // namespace okd::fw
