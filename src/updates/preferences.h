// The update panel's choices: catalog address, channel and the two
// automatic switches.
#pragma once

#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/webview.h"
#include "updates/state.h"

namespace okd::updates {

// The four arguments of update_preferences, in the order the router reads them.
struct UpdatePreferences {
  std::string source;  // catalog address; may be empty
  std::string channel;
  bool auto_check = false;
  bool auto_download = false;
};

inline constexpr std::string_view kSourceChangedText = "Kaynak/kanal değişti; yeniden kontrol edin";

// After the page check: a non-empty source must pass check_release_url (its
// text is the answer), then the channel must be "stable" or "test" ("Kanal
// geçersiz"). Stores the four values (the source exactly as given) and, when
// the source or the channel differs from the stored one, resets the phase to
// idle and the release to null. Answers the state as saved; a refused call
// stores nothing.
Result<UpdateState> update_preferences(const fw::AppHandle& app, const fw::WebviewWindow& window,
                                       const UpdatePreferences& preferences);

}  // namespace okd::updates
