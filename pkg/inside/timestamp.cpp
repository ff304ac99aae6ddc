#include "pkg/inside/timestamp.h"

namespace quellith::inside {

std::optional<v1::Timestamp> RowTimestamp(const db::Model& model) {
  v1::Timestamp stamp;
  if (!model.CreatedAt.IsZero()) stamp.CreatedTime = model.CreatedAt;
  if (!model.UpdatedAt.IsZero()) stamp.UpdatedTime = model.UpdatedAt;
  stamp.DeleteTime = model.DeletedAt;
  if (!stamp.CreatedTime && !stamp.UpdatedTime && !stamp.DeleteTime) return std::nullopt;
  return stamp;
}

}  // namespace quellith::inside
