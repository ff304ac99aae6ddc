// The bookkeeping block that ends every stored row (except the networking
// action row): creation, update and soft-deletion times. Plain data, so that
// the rows that travel between programs can carry it: the store fills it,
// the other programs read or pass it on.
//
// A row record embeds it as its last field, either hidden from JSON
//   QL_FIELD(Model, "").NoJson().NoYaml().InlineColumns()
// or shown inline under "ID", "CreatedAt", "UpdatedAt" and "DeletedAt"
//   QL_FIELD(Model, "").InlineJson().NoYaml().InlineColumns()
// Its ID is not a column (the record's own ID carries the row number) and
// stays 0; it is only shown in JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <tuple>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/fields.h"

namespace quellith::v1 {

struct Model {
  using Self = Model;
  uint64_t ID = 0;
  // Set to the current time on insert when zero.
  Time CreatedAt;
  // Set to the current time on insert when zero, and by every update.
  Time UpdatedAt;
  // Absent while the row is live; the deletion time once soft-deleted.
  std::optional<Time> DeletedAt;

  static constexpr auto Fields() {
    return std::tuple{QL_FIELD(ID, "ID").Always(),
                      QL_FIELD(CreatedAt, "CreatedAt").Always().Column("created_at"),
                      QL_FIELD(UpdatedAt, "UpdatedAt").Always().Column("updated_at"),
                      QL_FIELD(DeletedAt, "DeletedAt").Always().Column("deleted_at").Index()};
  }
  friend bool operator==(const Model&, const Model&) = default;
};

}  // namespace quellith::v1
