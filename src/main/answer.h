// How the program's commands answer the page: the outcome's value as JSON
// (null for an outcome that carries none), or its failure text.
#pragma once

#include <type_traits>
#include <utility>
#include <variant>

#include "framework/app.h"
#include "platform/result.h"

namespace okd::app {

template <class T>
void answer(fw::Resolver& resolver, Result<T> outcome) {
  if (auto* failure = std::get_if<Failure>(&outcome))
    return resolver.reject(std::move(failure->text));
  if constexpr (std::is_same_v<T, std::monostate>)
    resolver.resolve(nullptr);
  else
    resolver.resolve(fw::Json(std::move(std::get<T>(outcome))));
}

inline void answer(fw::Resolver& resolver, Failure failure) {
  resolver.reject(std::move(failure.text));
}

}  // namespace okd::app
