#include "pkg/inside/kinds.h"

#include <array>
#include <utility>

#include "util/pathstruct/operation.h"

namespace quellith::inside {

Result<v1::KindType> ConvertKind2InternalKind(std::string_view kind) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kKinds = {{
      {"Job", "job"},
      {"Node", "node"},
      {"Task", "task"},
      {"Action", "action"},
      {"Device", "device"},
      {"Networking", "networking"},
  }};
  for (const auto& [name, lower] : kKinds) {
    const bool plural = kind.size() == name.size() + 1 && kind.back() == 's';
    const std::string_view stem = plural ? kind.substr(0, name.size()) : kind;
    if (stem == name || stem == lower) return v1::KindType(name);
  }
  return std::unexpected(std::string("Unsupport internal KindType."));
}

Result<std::string> ConvertAction2InternalOperation(std::string_view action) {
  for (std::string_view op : {pathstruct::kOperationAdd, pathstruct::kOperationSet,
                              pathstruct::kOperationMerge, pathstruct::kOperationDelete}) {
    if (action == op) return std::string(op);
  }
  if (action == "update") return std::string(pathstruct::kOperationSet);
  return std::unexpected(std::string("Unsupport action."));
}

}  // namespace quellith::inside
