// Decoding of listing replies. A listing's "data" comes in one of the shapes
// below, by route; callers decode by the route they called:
//   - a JSON text (a string holding JSON) of the rows' list: oauth and alert
//     listings, and any listing asked with "sync";
//   - a JSON text of an object {"numbers","list"}: networking listings;
//   - an object {"numbers","list"} itself: resource listings without "sync".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/raw_json.h"
#include "util/result/result.h"

namespace quellith::clientset {

// The JSON inside data that is a JSON text. Fails with "reply data is not a
// JSON text" when data is absent or of another type.
Result<std::string> JsonText(const v1::RawJson& data);

// The rows of an object {"numbers": n, "list": [...]}, each as its JSON (an
// absent or null list gives none). Fails with the codec's error.
Result<std::vector<v1::RawJson>> ListRows(std::string_view list_object);

// The rows of a JSON array, each as its JSON. Fails with the codec's error.
Result<std::vector<v1::RawJson>> ArrayRows(std::string_view array);

// Each row decoded as Row, with the record's JSON codec (FromJson<Row> is
// instantiated by Row's package). Fails with the first row's error.
template <class Row>
Result<std::vector<Row>> DecodeRows(const std::vector<v1::RawJson>& rows) {
  std::vector<Row> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    auto decoded = v1::FromJson<Row>(row.text.empty() ? std::string_view("null") : row.text);
    if (!decoded) return ErrorOf(decoded);
    out.push_back(std::move(*decoded));
  }
  return out;
}

}  // namespace quellith::clientset
