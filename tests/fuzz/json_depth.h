// Levels of arrays and objects in a JSON tree, counted without recursion, so
// that a fuzz target can check a tree of any depth.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace okd::fuzz {

inline std::size_t depth_of(const nlohmann::json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, std::size_t>> open{{&root, 1}};
  while (!open.empty()) {
    auto [value, level] = open.back();
    open.pop_back();
    if (!value->is_structured()) continue;
    if (level > deepest) deepest = level;
    for (const auto& child : *value) open.emplace_back(&child, level + 1);
  }
  return deepest;
}

}  // namespace okd::fuzz
