// Value helpers of the path updater: run-time type lookup of a std::any
// value, assignment from a std::any, equality with list items, and the
// deep merge with override. Included through pathstruct.h.
#pragma once

#include <algorithm>
#include <any>
#include <concepts>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "pkg/api/v1/empty.h"
#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json_text.h"
#include "util/pathstruct/type_name.h"

namespace quellith::pathstruct::detail {

// A fault inside the walk (a path of the wrong kind, values that cannot be
// compared); the entry point turns it into the "Recover from panic" error.
struct Fault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Calls fn.template operator()<U>() for T and every type reachable from T
// through record fields, optionals, lists and map values, until one call
// returns true. The records' field lists are acyclic, so this ends.
template <class T, class Fn>
bool VisitTypes(Fn& fn) {
  if (fn.template operator()<T>()) return true;
  if constexpr (v1::IsOptional<T>::value || v1::IsVector<T>::value) {
    return VisitTypes<typename T::value_type>(fn);
  } else if constexpr (v1::IsStringMap<T>::value) {
    return VisitTypes<typename T::mapped_type>(fn);
  } else if constexpr (v1::Record<T>) {
    bool found = false;
    v1::ForEachField<T>([&](const auto& field) {
      using M = typename std::decay_t<decltype(field)>::member_type;
      if (!found) found = VisitTypes<M>(fn);
    });
    return found;
  } else {
    return false;
  }
}

// The value forms callers commonly pass, whatever record they walk.
template <class Fn>
bool VisitCommonTypes(Fn& fn) {
  return fn.template operator()<std::string>() || fn.template operator()<bool>() ||
         fn.template operator()<int>() || fn.template operator()<int64_t>() ||
         fn.template operator()<double>() || fn.template operator()<std::vector<std::string>>() ||
         fn.template operator()<std::vector<std::any>>() ||
         fn.template operator()<std::map<std::string, std::string>>() ||
         fn.template operator()<std::map<std::string, std::any>>();
}

struct AnyType {
  std::string name;
  std::string kind;
};

// Type and kind names of a value; "<nil>" / "invalid" for no value. Types
// neither common nor reachable from Root get their tidied C++ name and the
// kind "unknown".
template <class Root>
AnyType DescribeAny(const std::any& value) {
  if (!value.has_value()) return {"<nil>", "invalid"};
  AnyType out;
  auto fn = [&]<class U>() {
    if (value.type() != typeid(U)) return false;
    out = {TypeName<U>(), std::string(KindName<U>())};
    return true;
  };
  if (VisitCommonTypes(fn) || VisitTypes<Root>(fn)) return out;
  return {TidyTypeName(value.type()), "unknown"};
}

// The elements of a list value, each as a value of its own; none when the
// value is not a list of a known type.
template <class Root>
std::optional<std::vector<std::any>> ListItems(const std::any& value) {
  std::optional<std::vector<std::any>> out;
  auto fn = [&]<class U>() {
    if constexpr (v1::IsVector<U>::value) {
      if (const U* list = std::any_cast<U>(&value)) {
        out.emplace();
        out->reserve(list->size());
        for (const auto& item : *list) {
          out->push_back(std::any(static_cast<typename U::value_type>(item)));
        }
        return true;
      }
    }
    return false;
  };
  if (!VisitCommonTypes(fn)) VisitTypes<Root>(fn);
  return out;
}

// Copies `value` into `target` when it holds exactly T, or, for a
// may-be-absent T = optional<X>, an X. False otherwise, target untouched.
template <class T>
bool AssignFromAny(T& target, const std::any& value) {
  if (const T* same = std::any_cast<T>(&value)) {
    target = *same;
    return true;
  }
  if constexpr (v1::IsOptional<T>::value) {
    if (const auto* inner = std::any_cast<typename T::value_type>(&value)) {
      target = *inner;
      return true;
    }
  }
  return false;
}

// The first map key inside the value (through records, optionals, lists and
// map values) that is not valid UTF-8; null when there is none.
template <class T>
const std::string* FindInvalidUtf8Key(const T& value) {
  if constexpr (v1::Record<T>) {
    const std::string* found = nullptr;
    v1::ForEachField<T>([&](const auto& field) {
      if (found == nullptr) found = FindInvalidUtf8Key(field.Of(value));
    });
    return found;
  } else if constexpr (v1::IsOptional<T>::value) {
    return value ? FindInvalidUtf8Key(*value) : nullptr;
  } else if constexpr (v1::IsVector<T>::value) {
    for (const auto& element : value) {
      if (const std::string* found = FindInvalidUtf8Key(element)) return found;
    }
    return nullptr;
  } else if constexpr (v1::IsStringMap<T>::value) {
    for (const auto& [key, item] : value) {
      if (!v1::json_text::IsValidUtf8(key)) return &key;
      if (const std::string* found = FindInvalidUtf8Key(item)) return found;
    }
    return nullptr;
  } else {
    return nullptr;
  }
}

// True when the item holds an E equal to elem.
template <class E>
bool EqualsItem(const E& element, const std::any& item) {
  if constexpr (std::equality_comparable<E>) {
    const E* same = std::any_cast<E>(&item);
    return same != nullptr && *same == element;
  } else {
    throw Fault("elements of type " + TypeName<E>() + " cannot be compared");
  }
}

// Appends every element of `from` that `into` does not hold yet, in order;
// a value repeated in `from` is appended once.
template <class E>
void mergeWithAppendSlices(std::vector<E>& into, const std::vector<E>& from) {
  if constexpr (std::equality_comparable<E>) {
    for (const E& element : from) {
      if (std::find(into.begin(), into.end(), element) == into.end()) into.push_back(element);
    }
  } else {
    throw Fault("elements of type " + TypeName<E>() + " cannot be compared");
  }
}

// The list rule of the deep merge: append the missing elements, then drop
// those equal to one of deleteItems (the updater always leaves it empty).
struct sliceAppenderDedupDeleter {
  std::vector<std::any> deleteItems;

  template <class E>
  void operator()(std::vector<E>& into, const std::vector<E>& from) const {
    mergeWithAppendSlices(into, from);
    if (deleteItems.empty()) return;
    std::erase_if(into, [&](const E& element) {
      return std::any_of(deleteItems.begin(), deleteItems.end(),
                         [&](const std::any& item) { return EqualsItem(element, item); });
    });
  }
};

// Deep merge with override: every non-empty field of `from` replaces the
// field of `into`, present optionals merge into present ones, lists follow
// the list rule, map entries of `from` replace those of the same key.
template <class T>
void DeepMerge(T& into, const T& from, const sliceAppenderDedupDeleter& lists = {}) {
  if constexpr (v1::Record<T>) {
    v1::ForEachField<T>(
        [&](const auto& field) { DeepMerge(field.Of(into), field.Of(from), lists); });
  } else if constexpr (v1::IsOptional<T>::value) {
    if (!from) return;
    if (!into) {
      into = from;
    } else {
      DeepMerge(*into, *from, lists);
    }
  } else if constexpr (v1::IsVector<T>::value) {
    lists(into, from);
  } else if constexpr (v1::IsStringMap<T>::value) {
    for (const auto& [key, item] : from) into[key] = item;
  } else {
    if (!v1::IsEmpty<v1::EmptyFor::kMerge>(from)) into = from;
  }
}

}  // namespace quellith::pathstruct::detail
