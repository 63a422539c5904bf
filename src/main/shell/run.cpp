#include "main/shell/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "main/shell/app_context.h"
#include "main/shell/builtin.h"
#include "main/shell/router.h"
#include "main/shell/setup.h"

namespace okd::app {

namespace {

struct ContextJob {
  std::function<Result<fw::AppContext>()> build;
  std::optional<Result<fw::AppContext>> result;
};

void* run_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = job->build();
  } catch (const std::exception& e) {
    job->result = Failure{e.what()};
  } catch (...) {
    job->result = Failure{"unknown exception"};
  }
  return nullptr;
}

[[noreturn]] void stop(const std::string& report) {
  std::fputs((report + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::exit(kStartFailureExitCode);
}

}  // namespace

Result<fw::AppContext> build_on_thread(std::size_t stack_size,
                                       std::function<Result<fw::AppContext>()> build) {
  ContextJob job{std::move(build), std::nullopt};
  pthread_attr_t attr;
  int rc = pthread_attr_init(&attr);
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread;
    if (rc == 0) rc = pthread_create(&thread, &attr, &run_context_job, &job);
    pthread_attr_destroy(&attr);
    if (rc == 0) rc = pthread_join(thread, nullptr);
  }
  if (rc != 0)
    return Failure{std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)};
  if (!job.result) return Failure{"generated context failed during creation"};
  if (!is_ok(*job.result))
    return Failure{"application context: " + failure_text(*job.result) +
                   "\ngenerated context failed during creation"};
  return std::move(*job.result);
}

void register_app(fw::AppBuilder& builder, std::shared_ptr<Current> current) {
  builder.manage<Current>(current);
  builder.invoke_handler(&invoke_handler_once);
  // The setup step holds the second reference and gives it up when it ends.
  builder.setup([current](fw::AppHandle app) mutable -> std::optional<std::string> {
    if (!current) return "setup step ran twice";
    return setup(app, std::exchange(current, nullptr));
  });
}

void run_app() {
  fw::AppBuilder builder;
  register_app(builder, std::make_shared<Current>());
  auto context =
      build_on_thread(kContextStackSize, [] { return build_app_context(builtin_pages()); });
  if (!is_ok(context)) stop(failure_text(context));
  if (auto error = builder.build_and_run(std::get<fw::AppContext>(std::move(context))))
    stop(std::string(kStartFailureText) + ": " + *error);
}

}  // namespace okd::app
