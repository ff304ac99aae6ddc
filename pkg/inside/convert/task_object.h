// The rules that pair a task's fields with its row's (see row_map.h).
#pragma once

#include <string_view>

#include "pkg/api/v1/types.h"
#include "pkg/inside/convert/row_map.h"

namespace quellith::convert {

// A task and its row: every field of the task with a column of its JSON key
// is stored as it is (texts) or as its JSON text (requests, restrictions,
// tolerations, owner, labels). Where the row departs:
//   "restriction" holds the restrictions of the task's `Spec`;
//   state, reason and host are written even when empty;
//   "jobName" is the row's own: the owner's job name, kept for lookups, and
//   never read back (the job reaches the task through its owner);
//   tolerations that cannot be read fail with the restrictions' text, labels
//   with "convert db_task's labels error, %s".
// The kind is fixed and the times come from the store's bookkeeping.
struct TaskRows {
  using Object = v1::Task;
  static constexpr RowRule kRules[] = {
      {.row = "id", .flags = kRowOnly},
      {.row = "restriction", .object = "restrictions"},
      {.row = "tolerations", .read_error = "convert string to restriction failed, "},
      {.row = "state", .flags = kKeepEmpty},
      {.row = "reason", .flags = kKeepEmpty},
      {.row = "hostIp", .flags = kKeepEmpty},
      {.row = "jobName", .flags = kRowOnly},
      {.row = "labels",
       .read_error = "convert db_task's labels error, convert labels string to map failed, "},
      {.row = "DeletedAt", .flags = kRowOnly},
  };
  static constexpr std::string_view kNotStored[] = {"kind", "taints", "timestamp"};
  static constexpr std::string_view kWriteError = "convert task to db task failed, ";
};

}  // namespace quellith::convert
