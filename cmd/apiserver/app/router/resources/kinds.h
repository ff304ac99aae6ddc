// The three record kinds these routes serve and the fixed texts of each.
// Callers match on these texts, odd spellings and mixed case included, so
// they stay exactly as they are.
#pragma once

#include <string_view>

namespace quellith::resourceroutes {

enum class Kind { kNodes, kDevices, kTasks };

struct KindTexts {
  std::string_view resource;    // the collection name a member forwards to
  std::string_view parse;       // a list whose query fails its checks
  std::string_view get;         // a list whose local or forwarded step fails
  std::string_view conditions;  // a delete whose conditions cannot be read
  std::string_view delete_;     // prefix of every other delete failure
  std::string_view clear;       // a clear that fails
  std::string_view cleared;     // the reply of a clear done
  std::string_view deleted;     // the reply of a delete done
  std::string_view synced;      // the reply of a sync done
};

constexpr KindTexts TextsOf(Kind kind) {
  switch (kind) {
    case Kind::kNodes:
      return {"nodes",
              "Get nodes resources failed, error {}",
              "get nodes resources failed, error {}",
              "delete nodes resources failed, get conditions params failed, {}",
              "delete nodes resources failed, ",
              "clear nodes resources table failed, error {}",
              "clear nodes resources table success.",
              "delete nodes resources success.",
              "Sync nodes success."};
    case Kind::kDevices:
      return {"devices",
              "Get devices resources failed, error {}",
              "Get devices resources failed, error {}",
              "delete devices resources failed, get conditions params failed, {}",
              "delete devices resources failed, ",
              "clear devices resources table failed, error {}",
              "clear devices from database success.",
              "delete devices from database success.",
              "Sync devices success."};
    case Kind::kTasks:
      break;
  }
  return {"tasks",
          "Get tasks resources failed, error {}",
          "get tasks resources failed, error {}",
          "delete tasks resources failed, get conditions params failed, {}",
          "delete task resources failed, ",
          "clear tasks resources table failed, error {}",
          "clear task resources table success.",
          "delete task resources success.",
          "Sync task success."};
}

}  // namespace quellith::resourceroutes
