// The text form of a statement for the statement log: the SQL with each
// placeholder replaced by its value as an SQL literal, and secret values
// replaced by "***".
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "util/db/value.h"

namespace quellith::db {

std::string RenderStatement(std::string_view sql, std::span<const Value> args);

}  // namespace quellith::db
