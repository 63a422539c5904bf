// How the framework's webviews are set up: the WebKit settings each view is
// built with, and the GTK setting that decides how WebKit draws scrollbars.
#pragma once

#include <webkit/webkit.h>

namespace okd::fw::gtk {

// The settings for a new webview (a new reference for the caller).
WebKitSettings* new_view_settings();

// Scrollbars drawn as classic bars instead of overlay indicators, for every
// webview of the process. Needs GTK initialised; does nothing without a
// display.
void use_classic_scrollbars();

}  // namespace okd::fw::gtk
