// The command bridge of a webview: page commands in, answers back.
#pragma once

#include <webkit/webkit.h>

namespace okd::fw::gtk {

class GtkWebviewWindow;

// Receives window's page commands through manager: each is admitted or
// refused, then handed to the application's handler.
void connect_bridge(WebKitUserContentManager* manager, GtkWebviewWindow* window);

}  // namespace okd::fw::gtk
