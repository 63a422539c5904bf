// A value or a failure text: how operations of this program answer.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace okd {

struct Failure {
  std::string text;
};

template <class T>
using Result = std::variant<T, Failure>;

template <class T>
bool is_ok(const Result<T>& r) {
  return r.index() == 0;
}
template <class T>
const std::string& failure_text(const Result<T>& r) {
  return std::get<Failure>(r).text;
}

}  // namespace okd
