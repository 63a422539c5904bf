// Start-up: the program's entry on the process's first thread.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "framework/app.h"
#include "framework/context.h"
#include "main/shell/current.h"
#include "platform/result.h"

namespace okd::app {

inline constexpr int kStartFailureExitCode = 101;
inline constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
inline constexpr std::string_view kStartFailureText =
    "Orvane Keth masaüstü uygulaması başlatılamadı";

// Creates Current, registers it, the router and the setup step, builds the
// context on its own thread and runs the application. Returns when the last
// window has closed; stops the process with 101 when the application cannot
// start.
void run_app();

// The registrations on the builder, in their order: the managed state, the
// command router, the setup step (which holds the second reference).
void register_app(fw::AppBuilder& builder, std::shared_ptr<Current> current);

// Runs build on a new thread with a stack of stack_size bytes and waits for
// it. The failure is the stop report: the thread could not be created, or
// build failed on it.
Result<fw::AppContext> build_on_thread(std::size_t stack_size,
                                       std::function<Result<fw::AppContext>()> build);

}  // namespace okd::app
