#include "pkg/inside/convert/node_row.h"

#include "pkg/api/v1/converters.h"

namespace quellith::convert {
namespace {

// An empty map is an absent one: the object's maps cannot tell them apart.
std::string MapText(const v1::Labels& labels) {
  if (labels.empty()) return v1::ConvertLabels2String(std::nullopt);
  return v1::ConvertLabels2String(labels);
}

// Reads an optional text into `out` when it holds something.
template <class T, class Reader>
Outcome ReadInto(const std::optional<std::string>& text, Reader read, T& out) {
  if (!text || text->empty() || *text == "null") return {};
  auto value = read(*text);
  if (!value) return ErrorOf(value);
  out = std::move(*value);
  return {};
}

}  // namespace

Result<v1::DBNodeInfo> ConvertNodeObject2DBNode(const v1::NodeResource& node) {
  v1::DBNodeInfo row;
  row.IP = node.ObjectMeta.Name;
  row.NodeType = node.Spec.NodeType;
  if (node.Spec.Reserved) row.Reserved = v1::String(*node.Spec.Reserved);
  const v1::NodesResourceStatus& status = node.Status;
  if (status.Capacity) row.Capacity = v1::String(*status.Capacity);
  if (status.Available) row.Available = v1::String(*status.Available);
  if (status.Utilization) row.Utilization = v1::String(*status.Utilization);
  if (!status.Models.empty()) {
    auto models = v1::ConvertModels2String(status.Models);
    if (!models) return ErrorOf(models);
    row.Models = std::move(*models);
  }
  row.Status = status.State;
  row.Reason = status.Reason;
  row.Labels = MapText(node.ObjectMeta.Labels);
  row.Taints = MapText(node.ObjectMeta.Taints);
  row.Message = status.Message;
  return row;
}

Result<v1::NodeResource> ConvertDBNode2NodeObject(const v1::DBNodeInfo& row) {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  node.ObjectMeta.Name = row.IP.value_or("");
  node.Spec.IP = row.IP.value_or("");
  node.Spec.NodeType = row.NodeType.value_or("");
  node.ObjectMeta.ResourceVersion = row.ResourceVersion.value_or(0);
  if (auto read = ReadInto(row.Labels, v1::ConvertString2Labels, node.ObjectMeta.Labels); !read) {
    return ErrorOf(read);
  }
  if (auto read = ReadInto(row.Taints, v1::ConvertString2Labels, node.ObjectMeta.Taints); !read) {
    return ErrorOf(read);
  }
  const auto resources = [](std::string_view text) { return v1::ConvertString2Resource(text); };
  for (auto [text, out] : {std::pair{&row.Reserved, &node.Spec.Reserved},
                           std::pair{&row.Capacity, &node.Status.Capacity},
                           std::pair{&row.Available, &node.Status.Available}}) {
    if (auto read = ReadInto(*text, resources, *out); !read) return ErrorOf(read);
  }
  if (auto read =
          ReadInto(row.Utilization, v1::ConvertString2ResourcesUtil, node.Status.Utilization);
      !read) {
    return ErrorOf(read);
  }
  if (auto read = ReadInto(row.Models, v1::ConvertString2Models, node.Status.Models); !read) {
    return ErrorOf(read);
  }
  node.Status.State = row.Status.value_or("");
  node.Status.Reason = row.Reason.value_or("");
  node.Status.Message = row.Message.value_or("");
  return node;
}

}  // namespace quellith::convert
