// Paths of JSON keys that address one field of a record: "metadata.labels",
// "spec.items[2].name", "status.nodes[x.y]".
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::pathstruct {

// Splits at every "." outside square brackets ("[" opens, "]" closes, no
// nesting counted). Empty segments are dropped, so leading, trailing and
// doubled dots do nothing.
std::vector<std::string> SplitPath(std::string_view path);

// True when the segment names an element: it holds both "[" and "]".
bool IsIndexed(std::string_view segment);

// An element segment "name[key]": the first word run directly followed by
// "[", and the text up to the next "]" (as the pattern (\w+)\[(.*?)\] finds
// them, searched anywhere in the segment).
struct IndexedSegment {
  std::string name;
  std::string key;
};

// Fails with "invalid field format: <segment>" when no such part exists.
Result<IndexedSegment> ParseIndexed(std::string_view segment);

// A list index: an optional sign and decimal digits that fit in 64 bits.
// Fails with "invalid slice index: <key>".
Result<int64_t> ParseIndex(std::string_view key);

}  // namespace quellith::pathstruct
