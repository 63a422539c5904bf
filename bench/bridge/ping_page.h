// The page both bridge benchmarks drive: a built-in index.html in a real
// webview, whose "ping" the program answers at once.
#pragma once

#include <cstdio>
#include <memory>

#include "support/page/page_harness.h"

namespace okd::bench {

// The open page, or nothing after printing why under the program's name.
// store holds the page and must outlive it.
inline std::unique_ptr<testing::page::PageHarness> open_ping_page(
    testing::page::MapAssetStore& store, const char* program) {
  store.add("/index.html", "<!doctype html><title>bench</title>");
  testing::page::PageOptions options;
  options.context.assets = &store;
  auto page = std::make_unique<testing::page::PageHarness>(options);
  page->answer("ping", "pong");
  if (auto error = page->open("index.html")) {
    std::fprintf(stderr, "%s: %s\n", program, error->c_str());
    return nullptr;
  }
  return page;
}

}  // namespace okd::bench
