#include "pkg/externalapiserver/scan-nodes/classify.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "pkg/api/v1/port.h"
#include "pkg/clientset/networking_client.h"
#include "pkg/clientset/paths.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::scannodes {

ninfo isAloneNode(std::string_view address, const ScanSettings& settings) {
  ninfo info;
  info.node.HostIp = std::string(address);
  clientset::NetworkingClient client;
  client.address = std::string(address);
  client.port = settings.api_port != 0 ? settings.api_port : v1::APIServerPort();
  client.apiPath = std::string(clientset::kNetworkingPath);
  auto rows = client.GetNodes<MemberRow>();
  if (!rows) {
    info.error = std::move(rows.error());
    return info;
  }
  if (rows->empty()) {
    info.error = std::string(kNoMembers);
    return info;
  }
  auto take = [&](const MemberRow& row) {
    info.node.HostName = row.HostName;
    info.node.HostIp = row.IP;
    info.node.HostType = row.NodeType;
  };
  if (rows->size() == 1) {
    take(rows->front());
    return info;
  }
  auto leader = std::find_if(rows->begin(), rows->end(), [](const MemberRow& row) {
    return row.RelativeOrder == 0 && row.NodeType == "server";
  });
  if (leader == rows->end()) {
    info.error = std::string(kNoLeader);
    return info;
  }
  take(*leader);
  info.alone = false;
  return info;
}

Result<Classification> judgeNodeOrNetworking(const std::vector<std::string>& hits,
                                             const ScanSettings& settings) {
  std::mutex mutex;
  std::vector<ninfo> ended;  // in the order the reads ended
  std::atomic<bool> stopped{false};
  executor::ForEachOn(
      settings.executor, hits.size(),
      [&](size_t index) {
        if (stopped || settings.Expired()) {
          stopped = true;
          return;
        }
        ninfo info = isAloneNode(hits[index], settings);
        std::lock_guard lock(mutex);
        ended.push_back(std::move(info));
      },
      kMaxScanWorkers);

  if (stopped) return std::unexpected(std::string(kScanStopped));
  Classification result;
  std::set<std::string> networkings_seen;
  for (auto& info : ended) {
    if (info.error) {
      result.failed[info.node.HostIp] = std::move(*info.error);
    } else if (info.alone) {
      result.nodes.push_back(std::move(info.node));
    } else if (networkings_seen.insert(fmt::format("{}-{}", info.node.HostName, info.node.HostIp))
                   .second) {
      result.networkings.push_back(std::move(info.node));
    }
  }
  return result;
}

}  // namespace quellith::scannodes
