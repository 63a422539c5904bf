// Runs every entry of the Web Platform Tests URL data file through the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "platform/url/url.h"

namespace {

using nlohmann::json;
using okd::url::Url;

// Entries whose expectation depends on the Unicode data of the ICU in use,
// not on the parser. Keyed by input; each must still fail here, so that a
// newer ICU that fixes one makes this list shrink.
const std::map<std::string, std::string>& known_icu_differences() {
  static const std::map<std::string, std::string> entries = {};
  return entries;
}

std::string host_of(const Url& u) {
  if (!u.has_host()) return "";
  return u.port ? u.host.serialized + ":" + std::to_string(*u.port) : u.host.serialized;
}

std::map<std::string, std::string> attributes(const Url& u) {
  return {
      {"href", u.href()},
      {"protocol", u.scheme + ":"},
      {"username", u.username},
      {"password", u.password},
      {"host", host_of(u)},
      {"hostname", u.host.serialized},
      {"port", u.port ? std::to_string(*u.port) : ""},
      {"pathname", u.pathname()},
      {"search", u.query && !u.query->empty() ? "?" + *u.query : ""},
      {"hash", u.fragment && !u.fragment->empty() ? "#" + *u.fragment : ""},
      {"origin", u.origin()},
  };
}

// Empty when the entry passes; otherwise what went wrong.
std::string check_entry(const json& entry) {
  const std::string input = entry.at("input").get<std::string>();
  std::optional<Url> base;
  if (entry.contains("base") && !entry.at("base").is_null()) {
    base = okd::url::parse(entry.at("base").get<std::string>());
    if (!base) return entry.contains("failure") ? "" : "base failed to parse";
  }
  auto parsed = okd::url::parse(input, base ? &*base : nullptr);
  if (entry.contains("failure"))
    return parsed ? "parsed as " + parsed->href() + ", expected failure" : "";
  if (!parsed) return "failed to parse, expected " + entry.at("href").get<std::string>();

  std::ostringstream problems;
  for (const auto& [key, actual] : attributes(*parsed)) {
    if (!entry.contains(key)) continue;  // origin is listed only for some entries
    const std::string expected = entry.at(key).get<std::string>();
    if (actual != expected)
      problems << "\n    " << key << ": got \"" << actual << "\", expected \"" << expected << "\"";
  }
  return problems.str();
}

TEST(UrlConformance, EveryWptEntry) {
  std::ifstream file(OKD_TEST_DATA_DIR "/urltestdata.json");
  ASSERT_TRUE(file) << "cannot open urltestdata.json";
  const json data = json::parse(file);

  int total = 0, passed = 0, excused = 0;
  std::ostringstream failures;
  std::map<std::string, bool> exceptions_seen;
  for (const auto& entry : data) {
    if (!entry.is_object()) continue;  // comments
    ++total;
    const std::string input = entry.at("input").get<std::string>();
    const std::string problem = check_entry(entry);
    const auto exception = known_icu_differences().find(input);
    if (exception != known_icu_differences().end()) {
      exceptions_seen[input] = true;
      if (problem.empty())
        failures << "\n  " << json(input).dump() << ": listed as an ICU difference but passes";
      else
        ++excused;
      continue;
    }
    if (problem.empty())
      ++passed;
    else
      failures << "\n  " << json(input).dump() << " (base " << entry.value("base", json()).dump()
               << "): " << problem;
  }
  for (const auto& [input, reason] : known_icu_differences())
    if (!exceptions_seen.count(input))
      failures << "\n  listed input not in the data: " << json(input).dump();

  std::cout << "[ URL WPT  ] " << passed << " of " << total << " entries passed, " << excused
            << " excused as ICU differences\n";
  EXPECT_EQ(failures.str(), "") << "mismatching entries:" << failures.str();
}

}  // namespace
