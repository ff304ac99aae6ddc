// Writing this node's row: the stored row, the pending label and taint
// actions, the merge and the two writes.
#include <fmt/format.h>

#include "pkg/api/v1/converters.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/settings.h"
#include "pkg/clientset/listing.h"
#include "pkg/inside/convert/node_object.h"
#include "pkg/inside/convert/node_row.h"
#include "pkg/manager/local.h"
#include "pkg/manager/workers.h"
#include "util/log/log.h"
#include "util/patch/patch.h"
#include "util/restful/client.h"

namespace quellith::manager {
namespace {

// The data of a sync listing: the JSON text of a list of rows, or none.
// Data that is not a JSON text fails with `not_text` and the cause, rows
// that cannot be read with `parse_failure` and the cause.
template <class Row>
Result<std::vector<Row>> ListingRows(const v1::RawJson& data, std::string_view parse_failure,
                                     std::string_view not_text) {
  if (data.text.empty() || data.text == "null") return std::vector<Row>{};
  auto text = clientset::JsonText(data);
  if (!text) return std::unexpected(fmt::format("{}{}", not_text, text.error()));
  if (text->empty()) return std::vector<Row>{};
  auto rows = v1::FromJson<std::vector<Row>>(*text);
  if (!rows) return std::unexpected(fmt::format("{}{}", parse_failure, rows.error()));
  return rows;
}

Result<std::optional<v1::DBNodeInfo>> getNodeInfoFromDB(ResourceManager& worker) {
  auto data = worker.clients.Resources("nodes", worker.adminToken)
                  .Get({{"sync", "true"}, {"ip", worker.nodeIp}, {"node_type", worker.nodeType}});
  if (!data) return ErrorOf(data);
  auto rows =
      ListingRows<v1::DBNodeInfo>(*data, "parse string to dbnode failed, ",
                                  "getNodeInfoFromDB recovered from panic while parsing JSON: ");
  if (!rows) return ErrorOf(rows);
  if (rows->empty()) return std::optional<v1::DBNodeInfo>();
  return std::optional<v1::DBNodeInfo>(std::move(rows->front()));
}

Result<std::vector<v1::DBResourceAction>> getActionsFromDB(ResourceManager& worker) {
  auto data = worker.clients.Resources("actions", worker.adminToken)
                  .Get({{"kind", "Node"}, {"name", worker.nodeIp}, {"synced", "false"}});
  if (!data) return std::unexpected("get actions from db failed, " + data.error());
  return ListingRows<v1::DBResourceAction>(*data, "parse string to actions failed, ",
                                           "parse string to actions failed, ");
}

// The stored map's keys that the row's map lacks are added to it.
Outcome MergeMap(const std::optional<std::string>& stored, std::optional<std::string>& row,
                 const std::function<bool(const std::string&)>& keep_stored,
                 const std::function<void(v1::Labels&)>& finish) {
  if (!stored) return {};
  if (!row) {
    row = stored;
    return {};
  }
  auto old_map = v1::ConvertString2Labels(*stored);
  if (!old_map) return ErrorOf(old_map);
  auto new_map = v1::ConvertString2Labels(*row);
  if (!new_map) return ErrorOf(new_map);
  for (const auto& [key, value] : *old_map) {
    if (!new_map->contains(key) && keep_stored(key)) new_map->emplace(key, value);
  }
  finish(*new_map);
  row = v1::ConvertLabels2String(*new_map);
  return {};
}

// The action's operation for the path updater.
Result<std::string> ActionOperation(const std::string& action) {
  if (action == "add" || action == "set" || action == "merge" || action == "delete") return action;
  if (action == "update") return std::string("set");
  return std::unexpected(std::string("Unsupport action."));
}

// The content as the label patch takes it: none, a list or a map.
Result<v1::RawJson> ActionContent(const std::optional<std::string>& content) {
  if (!content) return v1::RawJson{};
  auto read = v1::ConvertString2SliceOrMap(*content);
  if (!read) return ErrorOf(read);
  if (auto* list = std::get_if<std::vector<std::string>>(&*read))
    return v1::RawJson{v1::ToJson(*list)};
  if (auto* map = std::get_if<v1::Labels>(&*read)) return v1::RawJson{v1::ToJson(*map)};
  return v1::RawJson{};
}

Outcome ApplyAction(v1::NodeResource& node, const v1::DBResourceAction& action) {
  const std::string text = v1::ToJson(action);
  if (!action.Action || action.Action->empty() || !action.FieldPath || action.FieldPath->empty()) {
    return std::unexpected(fmt::format("action={} opration or field path is nil.", text));
  }
  auto op = ActionOperation(*action.Action);
  if (!op)
    return std::unexpected(fmt::format("action={} convert opration error, {}", text, op.error()));
  auto content = ActionContent(action.Content);
  if (!content) {
    return std::unexpected(
        fmt::format("action={} convert content error, {}", text, content.error()));
  }
  auto patched = patch::PatchContentToObjectByPath(&node, *action.FieldPath, *content, *op);
  if (!patched) {
    return std::unexpected(
        fmt::format("action={} patch content to node failed, {}", text, patched.error()));
  }
  log::Info("patch success, {} labels={} to/from node success.", *op, action.Content.value_or(""));
  return {};
}

std::string Join(const std::vector<std::string>& texts) {
  return fmt::format("{}", fmt::join(texts, "\n"));
}

}  // namespace

void updateNodeMessage(v1::DBNodeInfo& row, const std::vector<std::string>& texts) {
  std::vector<std::string> parts;
  if (row.Message && !row.Message->empty()) parts.push_back(*row.Message);
  for (const std::string& text : texts) {
    if (!text.empty()) parts.push_back(text);
  }
  row.Message = Join(parts);
}

Outcome mergeOldAndNewNodeLabelsAndTaints(const v1::DBNodeInfo* stored, v1::DBNodeInfo& row,
                                          bool model_enable, bool drop_device_labels) {
  if (stored == nullptr) return {};
  const std::string models_key = v1::LabelModels();
  auto labels = MergeMap(
      stored->Labels, row.Labels,
      [&](const std::string& key) { return !(drop_device_labels && IsDeviceLabelKey(key)); },
      [&](v1::Labels& map) {
        if (!model_enable) map.erase(models_key);
      });
  if (!labels) return std::unexpected("merge node's old and new labels error, " + labels.error());
  auto taints = MergeMap(
      stored->Taints, row.Taints, [](const std::string&) { return true; }, [](v1::Labels&) {});
  if (!taints) return std::unexpected("merge node's old and new taints error, " + taints.error());
  return {};
}

Patched patchActionToNodeResource(const v1::DBNodeInfo& row,
                                  const std::vector<v1::DBResourceAction>& actions) {
  if (actions.empty()) return {row, std::nullopt};
  auto node = convert::ConvertDBNode2NodeObject(row);
  if (!node) return {row, "convert dbnodes to node resource failed, " + node.error()};
  std::vector<std::string> failures;
  for (const v1::DBResourceAction& action : actions) {
    if (auto applied = ApplyAction(*node, action); !applied) failures.push_back(applied.error());
  }
  auto back = convert::ConvertNodeObject2DBNode(*node);
  if (!back) {
    failures.push_back("convert nodes to dbnode resource failed, " + back.error());
    return {row, Join(failures)};
  }
  // The round trip carries what the row had, apart from its bookkeeping.
  back->ID = row.ID;
  back->ResourceVersion = row.ResourceVersion;
  if (failures.empty()) return {std::move(*back), std::nullopt};
  return {std::move(*back), Join(failures)};
}

Patched updateNodeLabelsAndTaints(const v1::DBNodeInfo* stored, const v1::DBNodeInfo& row,
                                  const std::vector<v1::DBResourceAction>& actions,
                                  bool model_enable, bool drop_device_labels) {
  Patched out{row, std::nullopt};
  if (auto merged =
          mergeOldAndNewNodeLabelsAndTaints(stored, out.row, model_enable, drop_device_labels);
      !merged) {
    out.error = merged.error();
    return out;
  }
  out = patchActionToNodeResource(out.row, actions);
  if (out.error) out.error = "patch actions to node error: " + *out.error;
  return out;
}

std::optional<v1::DBNodeInfo> updateNodeResourceInfo(
    const std::optional<v1::DBNodeInfo>& stored, const std::optional<v1::DBNodeInfo>& fresh,
    const std::optional<std::string>& collection_error,
    const std::vector<v1::DBResourceAction>& actions, bool model_enable) {
  std::optional<v1::DBNodeInfo> row;
  if (collection_error) {
    if (!stored) return std::nullopt;
    row = stored;
    row->Status = "Failed";
    row->Reason = *collection_error;
  } else {
    if (!fresh) return std::nullopt;
    row = fresh;
    row->Status = "Running";
    row->Reason = "";
  }
  // Only a freshly collected row knows which devices the node has now.
  const bool drop_device_labels = !collection_error;
  Patched patched = updateNodeLabelsAndTaints(stored ? &*stored : nullptr, *row, actions,
                                              model_enable, drop_device_labels);
  row = std::move(patched.row);
  updateNodeMessage(*row, {patched.error ? "update node labels failed, " + *patched.error : ""});
  return row;
}

Outcome syncNodeResource(ResourceManager& worker, const std::optional<v1::DBNodeInfo>& fresh,
                         const std::optional<std::string>& collection_error) {
  auto stored = getNodeInfoFromDB(worker);
  if (!stored) return std::unexpected("get nodes info from database failed, " + stored.error());
  if (*stored) (*stored)->Message = std::nullopt;
  auto actions = getActionsFromDB(worker);
  if (!actions) {
    return std::unexpected("get actions for node resource from database failed, " +
                           actions.error());
  }
  auto row = updateNodeResourceInfo(*stored, fresh, collection_error, *actions, worker.modelEnable);
  if (!row) {
    // Nothing was written, so the actions stay pending until a cycle that
    // writes the row can apply them.
    log::Info("sync node info to database success...");
    return {};
  }
  row->ResourceVersion = NowUnixMillis();
  if (auto synced = worker.clients.Resources("nodes", worker.adminToken)
                        .Sync(restful::JsonBody(std::vector<v1::DBNodeInfo>{*row}));
      !synced) {
    return std::unexpected("sync node to database failed, " + synced.error());
  }
  if (!actions->empty()) {
    if (auto synced = worker.clients.Resources("actions", worker.adminToken)
                          .Sync(restful::JsonBody(*actions));
        !synced) {
      return std::unexpected("sync actions to database failed, " + synced.error());
    }
  }
  log::Info("sync node info to database success...");
  return {};
}

}  // namespace quellith::manager
