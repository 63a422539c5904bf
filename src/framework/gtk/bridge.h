// The command bridge of a webview: page commands in, answers back.
#pragma once

#include <webkit/webkit.h>

#include <string>

#include "framework/context.h"

namespace okd::fw::gtk {

class GtkWebviewWindow;

// Installs config's bridge on manager: the start-up scripts of both worlds
// and the handler that receives window's page commands, each admitted or
// refused by the document that sent it, then handed to the application's
// handler. Call before any other start-up script is added.
void connect_bridge(WebKitUserContentManager* manager, GtkWebviewWindow* window,
                    const Config& config);

// Adds a start-up script for the page's own world, main frame only.
void add_page_script(WebKitUserContentManager* manager, const std::string& source);

}  // namespace okd::fw::gtk
