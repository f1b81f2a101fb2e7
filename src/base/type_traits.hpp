#pragma once

// Type tests of the reflection-free JSON reader and writer.

#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace korvane {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};

/// A map keyed by text (a JSON object).
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

}  // namespace korvane
