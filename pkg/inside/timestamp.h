// The times of a stored row as an API object shows them.
#pragma once

#include <optional>

#include "pkg/api/v1/types.h"
#include "util/db/model.h"

namespace quellith::inside {

// Created and updated time from the row's bookkeeping block, and the delete
// time when the row is soft-deleted; each only when the row carries it (a
// row that was never stored has none, and then there is no timestamp).
std::optional<v1::Timestamp> RowTimestamp(const db::Model& model);

}  // namespace quellith::inside
