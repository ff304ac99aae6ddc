// The rows of the scheduler's sync listings.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/clientset/listing.h"
#include "util/result/result.h"

namespace quellith::scheduler {

// The rows of a sync listing's data, each as its JSON: a JSON text holding
// an array. No data, null or an empty text give no rows; data that is not
// a text fails like text that does not parse: "parse string to <what>
// failed, %s".
inline Result<std::vector<v1::RawJson>> ListingRowTexts(const v1::RawJson& data,
                                                        std::string_view what) {
  if (data.empty() || data.text == "null") return std::vector<v1::RawJson>{};
  auto rows = [&]() -> Result<std::vector<v1::RawJson>> {
    auto text = clientset::JsonText(data);
    if (!text) return ErrorOf(text);
    if (text->empty()) return std::vector<v1::RawJson>{};
    return clientset::ArrayRows(*text);
  }();
  if (!rows)
    return std::unexpected(fmt::format("parse string to {} failed, {}", what, rows.error()));
  return rows;
}

// ListingRowTexts with each row decoded as Row; a row that does not decode
// fails the same way.
template <class Row>
Result<std::vector<Row>> ParseListingRows(const v1::RawJson& data, std::string_view what) {
  auto rows = ListingRowTexts(data, what);
  if (!rows) return ErrorOf(rows);
  auto decoded = clientset::DecodeRows<Row>(*rows);
  if (!decoded) {
    return std::unexpected(fmt::format("parse string to {} failed, {}", what, decoded.error()));
  }
  return decoded;
}

}  // namespace quellith::scheduler
