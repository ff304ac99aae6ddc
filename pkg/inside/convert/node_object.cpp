#include "pkg/inside/convert/node_object.h"

#include "pkg/api/v1/converters.h"

namespace quellith::convert {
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

Result<v1::NodeResource> ConvertDBNode2NodeObject(const v1::DBNodeInfo& row) {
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
  return node;
}

}  // namespace quellith::convert
