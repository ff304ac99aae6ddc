// The text of a table record (what logs and tests show): its JSON text, or "" with an error log
// "json parse <type> struct to string error <cause>" when encoding fails.
// The record's JSON codec must be instantiated (QL_JSON_INSTANTIATE) in the
// table package.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "util/log/log.h"

namespace quellith::db {

template <class Row>
std::string RowString(const Row& row, std::string_view type_name) {
  try {
    return v1::ToJson(row);
  } catch (const std::exception& e) {
    log::Error("json parse {} struct to string error {}", type_name, e.what());
    return "";
  }
}

// As above, named by the record's kTypeName.
template <class Row>
std::string RowString(const Row& row) {
  return RowString(row, Row::kTypeName);
}

}  // namespace quellith::db
