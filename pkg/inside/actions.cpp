#include "pkg/inside/actions.h"

#include <array>

#include "pkg/inside/convert/row_map.h"

namespace quellith::inside {
namespace {

// An action and its row: action, kind, name and field path are written even
// when empty; the content is stored as raw JSON is (see
// convert::StoredText<v1::RawJson>). Version and sync flag are the row's own.
struct ActionRows {
  using Object = v1::ResourceAction;
  static constexpr convert::RowRule kRules[] = {
      {.row = "id", .flags = convert::kRowOnly},
      {.row = "resourceVersion", .flags = convert::kRowOnly},
      {.row = "action", .flags = convert::kKeepEmpty},
      {.row = "kind", .flags = convert::kKeepEmpty},
      {.row = "name", .flags = convert::kKeepEmpty},
      {.row = "fieldPath", .flags = convert::kKeepEmpty},
      {.row = "synced", .flags = convert::kRowOnly},
  };
  static constexpr std::array<std::string_view, 0> kNotStored{};
  static constexpr std::string_view kWriteError = "convert action content to string error, ";
};

}  // namespace

Result<database::DBResourceAction> ConvertAction2DBAction(const v1::ResourceAction& action) {
  auto row = convert::ObjectToRow<ActionRows, database::DBResourceAction>(action);
  if (row) row->Synced = false;
  return row;
}

v1::ResourceAction ConvertDBAction2Action(const database::DBResourceAction& row) {
  v1::ResourceAction action;
  convert::ReadInfallibleRow<ActionRows>(row, action);
  return action;
}

}  // namespace quellith::inside
