// Any JSON value carried inside a record (a resource action's content, the
// data of a reply), kept as its compact canonical text.
#pragma once

#include <string>

namespace quellith::v1 {

struct RawJson {
  // Compact canonical JSON text; empty means absent (written as null).
  std::string text;

  bool empty() const { return text.empty(); }
  friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace quellith::v1
