#include "pkg/externalapiserver/scan-nodes/scan_nodes.h"

#include <fmt/format.h>

#include "pkg/api/v1/json.h"
#include "pkg/externalapiserver/scan-nodes/classify.h"
#include "pkg/externalapiserver/scan-nodes/range_scan.h"

namespace quellith::scannodes {

namespace {

// Range scan, classification and the merge of their failures.
Result<ScanResult> ScanRange(std::string_view start, std::string_view end,
                             const ScanSettings& settings) {
  auto scanned = scanIPRange(start, end, settings);
  if (!scanned) return ErrorOf(scanned);
  auto classified = judgeNodeOrNetworking(scanned->hits, settings);
  if (!classified) return ErrorOf(classified);
  ScanResult result;
  result.SuccessNodes.Nodes = std::move(classified->nodes);
  result.SuccessNodes.Networkings = std::move(classified->networkings);
  result.FailedNodes = std::move(scanned->failed);
  // A hit is never among the range's failures, so nothing is overwritten.
  result.FailedNodes.merge(classified->failed);
  return result;
}

}  // namespace

Result<std::string> ScanNodes(std::string_view start, std::string_view end,
                              const ScanSettings& settings) {
  auto result = ScanRange(start, end, settings);
  if (!result) return ErrorOf(result);
  return v1::ToJson(*result);
}

Result<std::pair<std::string, std::string>> genSomeNetworkStartAndEndIps(std::string_view ip) {
  std::vector<std::string_view> parts;
  for (size_t from = 0;;) {
    const size_t dot = ip.find('.', from);
    parts.push_back(ip.substr(from, dot == std::string_view::npos ? dot : dot - from));
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  if (parts.size() != 4) return std::unexpected(std::string(kInvalidIP));
  return std::pair{fmt::format("{}.{}.{}.0", parts[0], parts[1], parts[2]),
                   fmt::format("{}.{}.{}.255", parts[0], parts[1], parts[2])};
}

Result<ScanResult> scanNodesByLocalIp(std::string_view ip, const ScanSettings& settings) {
  auto ends = genSomeNetworkStartAndEndIps(ip);
  if (!ends) return ErrorOf(ends);
  return ScanRange(ends->first, ends->second, settings);
}

Result<ScanResult> ScanSomeNetworkNodesWithLocalIP(const ScanSettings& settings) {
  auto ip = util::GetIPFromLocalConfig(settings.env_file);
  if (!ip) return ErrorOf(ip);
  return scanNodesByLocalIp(*ip, settings);
}

Result<std::string> ScanSomeNetworkNodes(const ScanSettings& settings) {
  auto result = ScanSomeNetworkNodesWithLocalIP(settings);
  if (!result) return ErrorOf(result);
  return v1::ToJson(*result);
}

}  // namespace quellith::scannodes
