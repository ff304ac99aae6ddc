// Query builders of the typed clients: condition maps and "key=value" items.
#pragma once

#include <concepts>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::restful {

// A condition value in its text form: a text as it is, an integer in
// decimal, a fractional number in its shortest form (with an exponent from
// one million up or below 0.0001, "1e+06"), a truth value as true or false,
// or a list of such values (the key then repeats, once per item).
class ParamValue {
 public:
  ParamValue(std::string text) : texts_{std::move(text)} {}
  ParamValue(std::string_view text) : texts_{std::string(text)} {}
  ParamValue(const char* text) : texts_{std::string(text)} {}
  ParamValue(bool value) : texts_{value ? "true" : "false"} {}
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>) ParamValue(T value)
      : texts_{std::to_string(value)} {}
  ParamValue(double value);
  ParamValue(float value) : ParamValue(static_cast<double>(value)) {}
  template <class T>
  ParamValue(const std::vector<T>& items) : list_(true) {
    for (const auto& item : items) texts_.push_back(ParamValue(item).texts_.front());
  }

  // The values to write, one per repetition of the key.
  const std::vector<std::string>& Texts() const { return texts_; }
  bool IsList() const { return list_; }

 private:
  std::vector<std::string> texts_;
  bool list_ = false;
};

// The longest key or value text a query item may have.
inline constexpr size_t kMaxParamLength = 1024;

// Adds the map's entries to the query of `base`: each entry's values replace
// any value of that key already there; keys are written in ascending byte
// order. An empty map returns `base` unchanged. Fails with "invalid base URL:
// <cause>", "empty parameter key" or "parameter too long, key=<key>" (a key
// or a value longer than kMaxParamLength).
Result<std::string> GenUrlWithParamsMap(std::string_view base,
                                        const std::map<std::string, ParamValue>& params);

// Replaces the whole query of `base` by the "key=value" items (a later item
// with the same key replaces an earlier one). An empty list returns `base`
// unchanged. Each item must split on "=" into exactly two non-empty parts,
// else "generate new url failed, input param=\"<item>\" format error, please
// input like \"key=value\"".
Result<std::string> GenUrlWithParamsStrings(std::string_view base,
                                            const std::vector<std::string>& items);

}  // namespace quellith::restful
