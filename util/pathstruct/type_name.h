// Names of value types and kinds, as the updater's error texts show them:
// "string", "int64", "[]string", "map[string]string", "*v1.ResourceSets",
// "v1.ObjectMeta"; kinds "string", "int", "slice", "map", "ptr", "struct".
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/types.h"

namespace quellith::pathstruct {

namespace detail {

// The demangled C++ name with the project's namespace prefix dropped and
// "::" written as "." ("quellith::v1::ObjectMeta" -> "v1.ObjectMeta").
std::string TidyTypeName(const std::type_info& type);

// The name of a basic type, shared by type and kind names; "" for others.
template <class T>
constexpr std::string_view BasicName() {
  if constexpr (std::is_same_v<T, std::string>)
    return "string";
  else if constexpr (std::is_same_v<T, bool>)
    return "bool";
  else if constexpr (std::is_same_v<T, int>)
    return "int";
  else if constexpr (std::is_same_v<T, unsigned>)
    return "uint";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "int64";
  else if constexpr (std::is_same_v<T, uint64_t>)
    return "uint64";
  else if constexpr (std::is_same_v<T, double>)
    return "float64";
  else if constexpr (std::is_same_v<T, float>)
    return "float32";
  else
    return "";
}

}  // namespace detail

template <class T>
std::string TypeName() {
  using v1::IsOptional, v1::IsVector, v1::IsStringMap;
  if constexpr (!detail::BasicName<T>().empty())
    return std::string(detail::BasicName<T>());
  else if constexpr (std::is_same_v<T, std::any>)
    return "interface {}";
  else if constexpr (IsOptional<T>::value)
    return "*" + TypeName<typename T::value_type>();
  else if constexpr (IsVector<T>::value)
    return "[]" + TypeName<typename T::value_type>();
  else if constexpr (IsStringMap<T>::value)
    return "map[string]" + TypeName<typename T::mapped_type>();
  else if constexpr (v1::kIsObject<T>)
    return "v1." + std::string(T::kTypeName);
  else
    return detail::TidyTypeName(typeid(T));
}

template <class T>
std::string_view KindName() {
  using v1::IsOptional, v1::IsVector, v1::IsStringMap;
  if constexpr (!detail::BasicName<T>().empty())
    return detail::BasicName<T>();
  else if constexpr (std::is_same_v<T, std::any>)
    return "interface";
  else if constexpr (IsOptional<T>::value)
    return "ptr";
  else if constexpr (IsVector<T>::value)
    return "slice";
  else if constexpr (IsStringMap<T>::value)
    return "map";
  else if constexpr (std::is_class_v<T>)
    return "struct";
  else
    return "unknown";
}

}  // namespace quellith::pathstruct
