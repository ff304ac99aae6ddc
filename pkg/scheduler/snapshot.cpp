#include <fmt/format.h>

#include <set>
#include <string>
#include <string_view>

#include "pkg/inside/convert/node_object.h"
#include "pkg/scheduler/listing_rows.h"
#include "pkg/scheduler/scheduler.h"
#include "util/log/log.h"

namespace quellith::scheduler {
namespace {

// The node key of a member or row: node type + "/" + IP.
std::string NodeKey(std::string_view type, std::string_view ip) {
  return fmt::format("{}/{}", type, ip);
}

}  // namespace

Result<std::vector<v1::DBJobInfo>> scheduler::ReadJobsPage(int64_t offset) const {
  // Live rows only: a soft-deleted job is no candidate, and a new job that
  // took the name of a deleted one is one.
  clientset::Conditions conditions{{"sync", "true"},
                                   {"status", "Pending"},
                                   {"live", "true"},
                                   {"limit", std::to_string(kJobsPageRows)},
                                   {"offset", std::to_string(offset)}};
  auto data = remote_.servers->Get(nodeIp_, adminToken_, "jobs", conditions);
  if (!data) return ErrorOf(data);
  return ParseListingRows<v1::DBJobInfo>(*data, "dbjobs");
}

Outcome scheduler::NextJobsPage() {
  auto page = ReadJobsPage(jobsOffset_);
  if (!page) return std::unexpected(fmt::format("get jobs info failed, {}", page.error()));
  jobsOffset_ += static_cast<int64_t>(page->size());
  // A short page is the last one.
  jobsExhausted_ = page->size() < static_cast<size_t>(kJobsPageRows);
  djobs_ = std::move(*page);
  return {};
}

Outcome scheduler::Init() {
  if (log::V(5)) log::Info("scheduler sync cache and init data...");
  jobsOffset_ = 0;
  if (auto first = NextJobsPage(); !first) return first;

  clientset::Conditions running{{"sync", "true"}, {"status", "Running"}};
  auto data = remote_.servers->Get(nodeIp_, adminToken_, "nodes", running);
  if (!data) return std::unexpected(fmt::format("get nodes info failed, {}", data.error()));
  auto rows = ParseListingRows<v1::DBNodeInfo>(*data, "dbnodes");
  if (!rows) return std::unexpected(fmt::format("get nodes info failed, {}", rows.error()));

  std::set<std::string> members;
  for (const auto& member : networkingNodes_) members.insert(NodeKey(member.NodeType, member.IP));
  std::vector<v1::NodeResource> nodes;
  for (const auto& row : *rows) {
    const bool named = row.IP && !row.IP->empty() && row.NodeType && !row.NodeType->empty();
    if (!named || *row.NodeType != "server" || !members.contains(NodeKey("server", *row.IP))) {
      continue;
    }
    auto node = convert::ConvertDBNode2NodeObject(row);
    if (!node) {
      return std::unexpected(
          fmt::format("convert dbnodes to internal node resources failed, {}", node.error()));
    }
    nodes.push_back(std::move(*node));
  }
  nodes_ = std::move(nodes);
  return {};
}

}  // namespace quellith::scheduler
