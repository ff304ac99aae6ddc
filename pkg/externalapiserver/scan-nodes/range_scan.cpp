#include "pkg/externalapiserver/scan-nodes/range_scan.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quellith::scannodes {

namespace {

// The four daemons of a node, in the order their attempts start.
constexpr std::array<std::string_view, 4> kServerKinds = {"apiserver", "networking", "agent",
                                                          "scheduler"};

// One address under check.
struct Check {
  std::string address;
  int unfinished = 0;
  std::vector<std::string> failures;  // in the order the attempts ended
};

}  // namespace

Result<RangePlan> PlanRange(std::string_view start, std::string_view end,
                            const std::vector<Ipv4Range>& allowed) {
  const auto first = ParseIPv4(start);
  const auto last = ParseIPv4(end);
  if (!first || !last) return std::unexpected(std::string(kInvalidIP));
  if (*first > *last) return std::unexpected(std::string(kStartAfterEnd));
  RangePlan plan;
  plan.range = {*first, *last};
  plan.size = uint64_t{*last} - *first + 1;
  const std::string shown = fmt::format("{}-{}", FormatIPv4(*first), FormatIPv4(*last));
  if (plan.size > kMaxScanAddresses) {
    return std::unexpected(
        fmt::format("scan range {} holds {} addresses, more than the {} a scan may cover.", shown,
                    plan.size, kMaxScanAddresses));
  }
  if (!RangeCovered(plan.range, allowed)) {
    std::vector<std::string> names;
    names.reserve(allowed.size());
    for (const auto& range : allowed) names.push_back(FormatRange(range));
    return std::unexpected(fmt::format(
        "scan range {} reaches outside the allowed scan ranges [{}] (setting scan-ranges).", shown,
        fmt::join(names, " ")));
  }
  plan.workers = static_cast<int>(std::min<uint64_t>(plan.size, kMaxScanWorkers));
  return plan;
}

bool isIPLessAndEqualThan(std::string_view first, std::string_view second) {
  const auto a = ParseIPv4(first);
  const auto b = ParseIPv4(second);
  return a && b && *a <= *b;
}

Result<RangeScan> WalkRange(const RangePlan& plan, const ScanSettings& settings,
                            Connector& connector) {
  RangeScan result;
  std::unordered_map<uint64_t, Check> checks;  // by the address number
  // The walk works in 64 bits, so it ends after 255.255.255.255 instead of
  // wrapping to 0.0.0.0.
  uint64_t next = plan.range.first;
  const uint64_t last = plan.range.last;
  bool stopped = false;
  auto attempt_id = [](uint64_t address, size_t kind) { return address * 4 + kind; };

  while (true) {
    while (!stopped && next <= last && std::ssize(checks) < plan.workers) {
      Check check{FormatIPv4(static_cast<uint32_t>(next)), 0, {}};
      for (size_t kind = 0; kind < kServerKinds.size(); ++kind) {
        // Checked before each attempt: nothing starts once the request has
        // ended.
        if (settings.Expired()) {
          stopped = true;
          break;
        }
        ++check.unfinished;
        connector.Start(attempt_id(next, kind), static_cast<uint32_t>(next),
                        settings.heartbeat.For(kServerKinds[kind]).value_or(0),
                        settings.connect_limit);
      }
      if (check.unfinished > 0) checks.emplace(next, std::move(check));
      ++next;
    }
    if (checks.empty()) break;
    for (auto& outcome : connector.Wait()) {
      auto found = checks.find(outcome.id / 4);
      if (found == checks.end()) continue;
      Check& check = found->second;
      if (outcome.error) {
        check.failures.push_back(fmt::format("{} server connect failed, {}\n",
                                             kServerKinds[outcome.id % 4], *outcome.error));
      }
      if (--check.unfinished > 0) continue;
      if (check.failures.empty()) {
        result.hits.push_back(std::move(check.address));
      } else {
        result.failed[check.address] = fmt::format("{}", fmt::join(check.failures, "; "));
      }
      checks.erase(found);
    }
  }
  if (stopped) return std::unexpected(std::string(kScanStopped));
  return result;
}

Result<RangeScan> scanIPRange(std::string_view start, std::string_view end,
                              const ScanSettings& settings) {
  auto plan = PlanRange(start, end,
                        settings.allowed_ranges ? *settings.allowed_ranges : DefaultScanRanges());
  if (!plan) return ErrorOf(plan);
  if (settings.connector != nullptr) return WalkRange(*plan, settings, *settings.connector);
  SocketConnector sockets;
  return WalkRange(*plan, settings, sockets);
}

}  // namespace quellith::scannodes
