// The bookkeeping block of every stored row: declared with the rows in
// pkg/api/v1/model.h (plain data that the other programs carry too).
#pragma once

#include "pkg/api/v1/model.h"

namespace quellith::db {

using Model = v1::Model;

}  // namespace quellith::db
