// The walk of the path updater, generated from the records' field lists.
// Included by pathstruct.h; not for direct use.
#pragma once

#include <algorithm>
#include <any>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/json_text.h"
#include "util/pathstruct/errors.h"
#include "util/pathstruct/path.h"
#include "util/pathstruct/values.h"
#include "util/result/result.h"

namespace quellith::pathstruct {

namespace detail {

// The part of a JSON key that names the field (before any ",").
inline std::string_view KeyName(std::string_view json) { return json.substr(0, json.find(',')); }

// An absent optional gets an empty value; everything else stays as it is.
template <class T>
void ensureFieldInitialized(T& value) {
  if constexpr (v1::IsOptional<T>::value) {
    if (!value) value.emplace();
  }
}

// The value an optional holds (prepared first), else the value itself.
template <class T>
auto& Deref(T& value) {
  if constexpr (v1::IsOptional<T>::value) {
    ensureFieldInitialized(value);
    return *value;
  } else {
    return value;
  }
}

// Records, maps and lists merge; texts, numbers and the like do not.
template <class M>
inline constexpr bool kMergeable =
    v1::Record<M> || v1::IsStringMap<M>::value || v1::IsVector<M>::value;
template <class M>
inline constexpr bool kMergeableOptional = false;
template <class X>
inline constexpr bool kMergeableOptional<std::optional<X>> = kMergeable<X>;

template <class T>
void RemoveItems(T& target, const std::vector<std::any>& items) {
  if constexpr (v1::IsOptional<T>::value) {
    if (target) RemoveItems(*target, items);
  } else if constexpr (v1::IsVector<T>::value) {
    std::erase_if(target, [&](const auto& element) {
      return std::any_of(items.begin(), items.end(),
                         [&](const std::any& item) { return EqualsItem(element, item); });
    });
  } else if constexpr (v1::IsStringMap<T>::value) {
    for (const std::any& item : items) {
      if (const auto* key = std::any_cast<std::string>(&item)) target.erase(*key);
    }
  }
  // Values of other kinds have no elements to remove.
}

template <class Root>
class Walker {
 public:
  Walker(const std::vector<std::string>& segments, const std::any& value, std::string_view op)
      : segments_(segments), value_(value), op_(op) {}

  // Applies the segments from `at` on inside `current`.
  template <class T>
  Outcome updateValueRecursive(T& current, size_t at) {
    if constexpr (v1::Record<T>) {
      return Step(current, at);
    } else if constexpr (v1::IsOptional<T>::value) {
      return updateValueRecursive(Deref(current), at);
    } else {
      throw Fault(NotARecordFault(TypeName<T>(), segments_[at]));
    }
  }

 private:
  bool Last(size_t at) const { return at + 1 == segments_.size(); }
  bool Is(std::string_view op) const { return op_ == op; }
  std::string ValueTypeName() const { return DescribeAny<Root>(value_).name; }

  template <v1::Record T>
  Outcome Step(T& record, size_t at) {
    const std::string& segment = segments_[at];
    const bool indexed = IsIndexed(segment);
    std::string name = segment;
    std::string key;
    if (indexed) {
      auto parsed = ParseIndexed(segment);
      if (!parsed) return ErrorOf(parsed);
      name = std::move(parsed->name);
      key = std::move(parsed->key);
    }
    std::optional<Outcome> result;
    v1::ForEachField<T>([&](const auto& field) {
      if (result || field.json.empty() || field.Has(v1::kNoJson) || KeyName(field.json) != name)
        return;
      auto& member = field.Of(record);
      ensureFieldInitialized(member);
      if (!indexed) {
        result = Last(at) ? ApplyToField(member) : updateValueRecursive(member, at + 1);
        return;
      }
      auto& inner = Deref(member);
      using Inner = std::decay_t<decltype(inner)>;
      if constexpr (v1::IsVector<Inner>::value) {
        result = IndexList(inner, key, at);
      } else if constexpr (v1::IsStringMap<Inner>::value) {
        result = IndexMap(inner, key, at);
      } else {
        result = std::unexpected(InvalidFieldError(segment));
      }
    });
    if (!result) return std::unexpected(InvalidFieldError(name));
    return std::move(*result);
  }

  template <class M>
  Outcome ApplyToField(M& field) {
    if (Is(kOperationSet)) return setValue(field);
    if (Is(kOperationAdd) || Is(kOperationMerge)) return mergeValue(field);
    if (Is(kOperationDelete)) return deleteValue(field);
    return {};
  }

  // Map keys that are not valid UTF-8 are refused: the JSON form writes
  // each invalid byte as U+FFFD, so two such keys would become one and an
  // entry would be lost without a word.
  template <class M>
  static Outcome CheckKeys(const M& value) {
    if (const std::string* bad = FindInvalidUtf8Key(value)) {
      return std::unexpected(InvalidUtf8KeyError(*bad));
    }
    return {};
  }

  template <class M>
  Outcome setValue(M& target) {
    M candidate{};
    if (!AssignFromAny(candidate, value_)) {
      return std::unexpected(TypeMismatchError(TypeName<M>(), ValueTypeName()));
    }
    if (auto checked = CheckKeys(candidate); !checked) return checked;
    target = std::move(candidate);
    return {};
  }

  template <class M>
  Outcome mergeValue(M& target) {
    if constexpr (kMergeableOptional<M>) {
      // An optional field takes the optional itself or the value it holds.
      if (const M* same = std::any_cast<M>(&value_)) {
        if (auto checked = CheckKeys(*same); !checked) return checked;
        if (*same) DeepMerge(Deref(target), **same);
        return {};
      }
      return mergeValue(Deref(target));
    } else if constexpr (kMergeable<M>) {
      const M* from = std::any_cast<M>(&value_);
      if (from == nullptr) return std::unexpected(MergeTypeError(TypeName<M>(), ValueTypeName()));
      if (auto checked = CheckKeys(*from); !checked) return checked;
      DeepMerge(target, *from);
      return {};
    } else {
      return std::unexpected(MergeKindError(TypeName<M>()));
    }
  }

  template <class M>
  Outcome deleteValue(M& target) {
    if (!value_.has_value()) {
      target = M{};
      return {};
    }
    std::vector<std::any> items;
    if (value_.type() == typeid(std::string)) {
      items.push_back(value_);
    } else if (auto list = ListItems<Root>(value_)) {
      items = std::move(*list);
    } else {
      return std::unexpected(DeleteValueTypeError(DescribeAny<Root>(value_).kind));
    }
    RemoveItems(target, items);
    return {};
  }

  template <class E>
  Outcome IndexList(std::vector<E>& list, const std::string& key, size_t at) {
    auto index = ParseIndex(key);
    if (!index) return ErrorOf(index);
    if (Is(kOperationAdd)) {
      E element{};
      if (!AssignFromAny(element, value_)) {
        return std::unexpected(SliceTypeMismatchError(TypeName<E>(), ValueTypeName()));
      }
      if (auto checked = CheckKeys(element); !checked) return checked;
      list.push_back(std::move(element));
      return {};
    }
    if (*index < 0) throw Fault("slice index out of range: " + key);
    const auto position = static_cast<uint64_t>(*index);
    if (position >= list.size()) {
      if (Is(kOperationDelete)) return std::unexpected(std::string(kIndexOutOfRangeCannotDelete));
      if (position - list.size() > static_cast<uint64_t>(kMaxListGrowth)) {
        return std::unexpected(std::string(kIndexOutOfRange));
      }
      list.resize(position + 1);
    }
    E& element = list[position];
    ensureFieldInitialized(element);
    if (!Last(at)) return updateValueRecursive(element, at + 1);
    if (Is(kOperationSet)) return setValue(element);
    if (Is(kOperationMerge)) return mergeValue(element);
    if (Is(kOperationDelete)) list.erase(list.begin() + static_cast<std::ptrdiff_t>(position));
    return {};
  }

  template <class V>
  Outcome IndexMap(std::map<std::string, V>& map, const std::string& key, size_t at) {
    // A key that is not valid UTF-8 may only be deleted at the path's end
    // (the map never holds one, so nothing goes).
    if (!(Is(kOperationDelete) && Last(at)) && !v1::json_text::IsValidUtf8(key)) {
      return std::unexpected(InvalidUtf8KeyError(key));
    }
    auto found = map.find(key);
    V entry = found != map.end() ? found->second : V{};
    if constexpr (v1::IsOptional<V>::value) {
      // A missing or empty optional entry gets an empty value, kept at once.
      if (!entry) {
        entry.emplace();
        map[key] = entry;
      }
    }
    if (Is(kOperationAdd)) {
      V stored{};
      if (!AssignFromAny(stored, value_)) {
        return std::unexpected(MapTypeMismatchError(TypeName<V>(), ValueTypeName()));
      }
      if (auto checked = CheckKeys(stored); !checked) return checked;
      map[key] = std::move(stored);
      return {};
    }
    // The entry is changed as a copy and stored back only on success, so a
    // failing walk leaves the map's entry as it was.
    Outcome result;
    if (!Last(at)) {
      result = updateValueRecursive(entry, at + 1);
    } else if (Is(kOperationSet)) {
      result = setValue(entry);
    } else if (Is(kOperationMerge)) {
      result = mergeValue(entry);
    } else {
      if (Is(kOperationDelete)) map.erase(key);
      return {};
    }
    if (result) map[key] = std::move(entry);
    return result;
  }

  const std::vector<std::string>& segments_;
  const std::any& value_;
  std::string_view op_;
};

}  // namespace detail

template <v1::Record T>
Outcome UpdateStructByPath(T* record, std::string_view path, const std::any& value,
                           const Operation& op) {
  if (record == nullptr) return std::unexpected(detail::NullRecordError());
  const std::vector<std::string> segments = SplitPath(path);
  if (segments.empty()) return {};
  const std::any* given = &value;
  std::any text;
  if (const auto* chars = std::any_cast<const char*>(&value)) {
    if (*chars != nullptr) text = std::string(*chars);
    given = &text;
  }
  try {
    return detail::Walker<T>(segments, *given, op).updateValueRecursive(*record, 0);
  } catch (const std::exception& e) {
    return std::unexpected(detail::RecoverError(e.what()));
  }
}

}  // namespace quellith::pathstruct
