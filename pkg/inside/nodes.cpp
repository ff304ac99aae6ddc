#include "pkg/inside/nodes.h"

#include "pkg/api/v1/converters.h"
#include "pkg/inside/timestamp.h"
#include "util/log/log.h"

namespace quellith::inside {
namespace {

// Parses an optional stored text into `out`, when present.
template <class T, class Reader>
Outcome ReadInto(const std::optional<std::string>& text, Reader read, T& out) {
  if (!text) return {};
  auto value = read(*text);
  if (!value) return ErrorOf(value);
  out = std::move(*value);
  return {};
}

}  // namespace

database::DBNodeInfo ConvertNode2DBNode(const v1::NodeResource& node) {
  database::DBNodeInfo row;
  const std::string& ip = node.Spec.IP.empty() ? node.ObjectMeta.Name : node.Spec.IP;
  if (!ip.empty()) row.IP = ip;
  if (!node.Spec.NodeType.empty()) row.NodeType = node.Spec.NodeType;
  if (node.ObjectMeta.ResourceVersion != 0) row.ResourceVersion = node.ObjectMeta.ResourceVersion;
  if (auto models = v1::ConvertLists2String(node.Status.Models); models) {
    row.Models = std::move(*models);
  } else {
    log::Error("convert node to db node info failed, {}", models.error());
  }
  if (node.Status.Capacity) row.Capacity = v1::String(*node.Status.Capacity);
  if (node.Spec.Reserved) row.Reserved = v1::String(*node.Spec.Reserved);
  if (node.Status.Available) row.Available = v1::String(*node.Status.Available);
  if (node.Status.Utilization) row.Utilization = v1::String(*node.Status.Utilization);
  row.Status = node.Status.State;
  row.Reason = node.Status.Reason;
  row.Labels = v1::ConvertLabels2String(node.ObjectMeta.Labels);
  row.Taints = v1::ConvertLabels2String(node.ObjectMeta.Taints);
  row.Message = node.Status.Message;
  return row;
}

Result<v1::NodeResource> ConvertDBNode2NodeObject(const database::DBNodeInfo& row) {
  v1::NodeResource node;
  node.TypeMeta.Kind = "Node";
  if (row.IP) {
    node.ObjectMeta.Name = *row.IP;
    node.Spec.IP = *row.IP;
  }
  if (row.Labels && !row.Labels->empty()) {
    if (auto read = ReadInto(row.Labels, v1::ConvertString2Labels, node.ObjectMeta.Labels); !read) {
      return ErrorOf(read);
    }
  }
  if (auto read = ReadInto(row.Taints, v1::ConvertString2Labels, node.ObjectMeta.Taints); !read) {
    return ErrorOf(read);
  }
  if (row.ResourceVersion) node.ObjectMeta.ResourceVersion = *row.ResourceVersion;
  if (row.NodeType) node.Spec.NodeType = *row.NodeType;

  const auto resources = [](std::string_view text) { return v1::ConvertString2Resource(text); };
  for (auto [text, out] : {std::pair{&row.Reserved, &node.Spec.Reserved},
                           std::pair{&row.Capacity, &node.Status.Capacity},
                           std::pair{&row.Available, &node.Status.Available}}) {
    if (auto read = ReadInto(*text, resources, *out); !read) {
      return ErrorOf(read);
    }
  }
  if (auto read =
          ReadInto(row.Utilization, v1::ConvertString2ResourcesUtil, node.Status.Utilization);
      !read) {
    return ErrorOf(read);
  }

  if (row.Status) node.Status.State = *row.Status;
  if (row.Reason) node.Status.Reason = *row.Reason;
  if (auto read = ReadInto(row.Models, v1::ConvertString2Models, node.Status.Models); !read) {
    return ErrorOf(read);
  }
  if (row.Message) node.Status.Message = *row.Message;
  node.Status.Timestamp = RowTimestamp(row.Model);
  return node;
}

Result<std::optional<v1::NodeResource>> ConvertDBNode2NodeObject(const database::DBNodeInfo* row) {
  if (row == nullptr) return std::optional<v1::NodeResource>();
  auto node = ConvertDBNode2NodeObject(*row);
  if (!node) return ErrorOf(node);
  return std::optional<v1::NodeResource>(std::move(*node));
}

}  // namespace quellith::inside
