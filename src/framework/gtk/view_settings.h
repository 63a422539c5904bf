// How the framework's webviews are set up: the WebKit settings each view is
// built with.
#pragma once

#include <webkit/webkit.h>

namespace okd::fw::gtk {

// The settings for a new webview (a new reference for the caller).
WebKitSettings* new_view_settings();

}  // namespace okd::fw::gtk
