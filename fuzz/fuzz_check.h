// Property checks inside fuzz targets: a failed check prints what differed
// and aborts, which every fuzzing engine and the corpus replay report as a
// crash with the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace quellith::fuzz {

[[noreturn]] inline void Fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

// Aborts unless `condition` holds; `detail` shows the values involved.
inline void Check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) Fail(what, detail);
}

// The error text of a failed result, "" for a success.
template <class E>
std::string ErrorOf(const E& result) {
  return result.has_value() ? std::string() : std::string(result.error());
}

// The input split at its first line feed: the first line (a selector such as
// a type name or a key) and the rest.
struct Split {
  std::string_view head;
  std::string_view rest;
};
inline Split SplitFirstLine(std::string_view input) {
  const size_t nl = input.find('\n');
  if (nl == std::string_view::npos) return {input, {}};
  return {input.substr(0, nl), input.substr(nl + 1)};
}

}  // namespace quellith::fuzz
