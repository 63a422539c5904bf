// The WebKitGTK / GTK 4 backend of the application framework. Program code
// never includes these headers; AppBuilder::build_and_run and the page-test
// harness do.
#pragma once

#include "framework/gtk/application.h"
#include "framework/gtk/icon.h"
#include "framework/gtk/local_scheme.h"
#include "framework/gtk/window.h"
