// The label patch: applies a resource action's content to the labels or
// taints of a record with metadata, through the path updater.
#pragma once

#include <any>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/api/v1/fields.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "util/pathstruct/pathstruct.h"
#include "util/result/result.h"

namespace quellith::patch {

using pathstruct::Operation;

inline constexpr std::string_view kLabelsPath = "metadata.labels";
inline constexpr std::string_view kTaintsPath = "metadata.taints";

// Changes record's "metadata.labels" or "metadata.taints" by the action's
// content (JSON) and op ("set", "add", "merge" or "delete"):
//   no content, null, "nil", "null" or "all"  with "delete": remove all keys;
//   a list (of texts)                          with "delete": remove those keys;
//   an object of texts: "delete" removes its keys, "set" replaces the map by
//   it, "add"/"merge" put its pairs in, replacing the values of equal keys.
// Fails with the fixed texts of each case: another path ("action's field
// path error, only support metadata.labels."), a list or delete-all with an
// operation other than "delete", any other text, or content of another type
// ("action's content type=<type> ..."; content nested deeper than 1000 levels
// of arrays and objects reads "action's content type=nested deeper than 1000
// levels ..."). The record is changed in place.
template <v1::Record T>
Outcome PatchContentToObjectByPath(T* record, std::string_view field_path,
                                   const v1::RawJson& content, const Operation& op);

// The refusal of content of an unsupported type, named as the updater
// names types ("bool", "float64", "map[string]interface {}").
std::string ContentTypeError(std::string_view type);

namespace detail {

// The update that a patch comes down to: the updater's value and operation.
struct PatchStep {
  // A constructor rather than an aggregate: as an aggregate whose first
  // member is a std::any, the type would look constructible from any single
  // value, a Result<PatchStep> included, and asking whether that result is
  // copyable would then ask about itself.
  PatchStep(std::any value_in, Operation op_in, bool delete_all_in = false)
      : value(std::move(value_in)), op(std::move(op_in)), delete_all(delete_all_in) {}

  std::any value;
  Operation op;
  bool delete_all = false;  // the whole map goes: failures read "delete object all key ..."
};

// Checks the path, reads the content and picks the update. Fails with the
// patch's fixed texts.
Result<PatchStep> PlanPatch(std::string_view field_path, const v1::RawJson& content,
                            const Operation& op);

// The text of a failed update of the given step.
std::string UpdateFailure(const PatchStep& step, std::string_view cause);

}  // namespace detail

template <v1::Record T>
Outcome PatchContentToObjectByPath(T* record, std::string_view field_path,
                                   const v1::RawJson& content, const Operation& op) {
  auto step = detail::PlanPatch(field_path, content, op);
  if (!step) return ErrorOf(step);
  auto updated = pathstruct::UpdateStructByPath(record, field_path, step->value, step->op);
  if (!updated) return std::unexpected(detail::UpdateFailure(*step, updated.error()));
  return {};
}

// The patch of the records the API server patches is compiled once, in
// records.cpp: the updater's walk over a record's whole member graph is its
// costliest template work, which every file patching a node would otherwise
// repeat. Another record type is compiled where it is used.
extern template Outcome PatchContentToObjectByPath<v1::NodeResource>(v1::NodeResource*,
                                                                     std::string_view,
                                                                     const v1::RawJson&,
                                                                     const Operation&);

}  // namespace quellith::patch
