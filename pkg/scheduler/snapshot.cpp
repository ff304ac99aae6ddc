#include <fmt/format.h>

#include <set>
#include <string_view>

#include "pkg/clientset/listing.h"
#include "pkg/inside/convert/node_object.h"
#include "pkg/scheduler/scheduler.h"
#include "util/log/log.h"

namespace quellith::scheduler {
namespace {

// The rows of a sync listing's data: a JSON text holding an array. No
// data, null or an empty text give no rows; data that is not a text fails
// like text that does not parse.
template <class Row>
Result<std::vector<Row>> ParseRows(const v1::RawJson& data, std::string_view what) {
  if (data.empty() || data.text == "null") return std::vector<Row>{};
  auto decoded = [&]() -> Result<std::vector<Row>> {
    auto text = clientset::JsonText(data);
    if (!text) return ErrorOf(text);
    if (text->empty()) return std::vector<Row>{};
    auto rows = clientset::ArrayRows(*text);
    if (!rows) return ErrorOf(rows);
    return clientset::DecodeRows<Row>(*rows);
  }();
  if (!decoded) {
    return std::unexpected(fmt::format("parse string to {} failed, {}", what, decoded.error()));
  }
  return decoded;
}

// The node key of a member or row: node type + "/" + IP.
std::string NodeKey(std::string_view type, std::string_view ip) {
  return fmt::format("{}/{}", type, ip);
}

}  // namespace

Result<std::vector<v1::DBJobInfo>> scheduler::ReadJobs(bool deleted) const {
  clientset::Conditions conditions{{"sync", "true"}, {"status", "Pending"}};
  // "deleted_at" selects the soft-deleted rows only, whatever its value.
  if (deleted) conditions.emplace("deleted_at", "true");
  auto data = remote_.servers->Get(nodeIp_, adminToken_, "jobs", conditions);
  if (!data) return ErrorOf(data);
  return ParseRows<v1::DBJobInfo>(*data, "dbjobs");
}

Outcome scheduler::Init() {
  if (log::V(5)) log::Info("scheduler sync cache and init data...");
  auto jobs = ReadJobs(false);
  if (!jobs) return std::unexpected(fmt::format("get jobs info failed, {}", jobs.error()));
  // A pending job that its user deleted is listed too: leave it out, or it
  // would be placed and written "Running" to every node.
  auto deleted = ReadJobs(true);
  if (!deleted) return std::unexpected(fmt::format("get jobs info failed, {}", deleted.error()));
  std::set<std::string> gone;
  for (const auto& job : *deleted) gone.insert(job.Name);
  std::erase_if(*jobs, [&](const v1::DBJobInfo& job) { return gone.contains(job.Name); });
  djobs_ = std::move(*jobs);

  clientset::Conditions running{{"sync", "true"}, {"status", "Running"}};
  auto data = remote_.servers->Get(nodeIp_, adminToken_, "nodes", running);
  if (!data) return std::unexpected(fmt::format("get nodes info failed, {}", data.error()));
  auto rows = ParseRows<v1::DBNodeInfo>(*data, "dbnodes");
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
