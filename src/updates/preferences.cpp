#include "updates/preferences.h"

#include "updates/catalog.h"
#include "updates/json_values.h"
#include "updates/page_check.h"

namespace okd::updates {

Result<UpdateState> update_preferences(const fw::AppHandle& app, const fw::WebviewWindow& window,
                                       const UpdatePreferences& preferences) {
  if (auto page = require_local_page(window); !is_ok(page)) return Failure{failure_text(page)};
  // The source first: a bad address is reported even when the channel is bad too.
  // The parsed form is only a check; the text is stored as the user wrote it.
  if (!preferences.source.empty()) {
    if (auto checked = check_release_url(preferences.source); !is_ok(checked))
      return Failure{failure_text(checked)};
  }
  if (preferences.channel != "stable" && preferences.channel != "test")
    return Failure{"Kanal geçersiz"};

  return update_state(app, [&](UpdateState& state) {
    // A missing or non-string value counts as changed.
    const bool same = string_member(state, "source") == preferences.source &&
                      string_member(state, "channel") == preferences.channel;
    if (!same) {
      // A release found under the old choice must not be downloaded.
      state["phase"] = "idle";
      state["release"] = nullptr;
      state["message"] = std::string(kSourceChangedText);
    }
    state["source"] = preferences.source;
    state["channel"] = preferences.channel;
    state["auto_check"] = preferences.auto_check;
    state["auto_download"] = preferences.auto_download;
  });
}

}  // namespace okd::updates
