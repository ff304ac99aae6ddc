// The range walk: which addresses of a range answer on all four heartbeat
// ports.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/externalapiserver/scan-nodes/connector.h"
#include "pkg/externalapiserver/scan-nodes/settings.h"
#include "util/result/result.h"

namespace quellith::scannodes {

inline constexpr std::string_view kInvalidIP = "input invalid ip address.";
inline constexpr std::string_view kStartAfterEnd = "start-ip cannot greater than end-ip.";

// The addresses a walk covers and how many are checked at once.
struct RangePlan {
  Ipv4Range range;
  uint64_t size = 0;
  int workers = 0;
};

// Checks a range before anything is sent. Fails with kInvalidIP (either end
// not IPv4), kStartAfterEnd, "scan range <start>-<end> holds <n> addresses,
// more than the 65536 a scan may cover." or "scan range <start>-<end>
// reaches outside the allowed scan ranges [<ranges>] (setting
// scan-ranges).".
Result<RangePlan> PlanRange(std::string_view start, std::string_view end,
                            const std::vector<Ipv4Range>& allowed);

// True when the first address is not after the second (both IPv4); false
// when either is not an IPv4 address.
bool isIPLessAndEqualThan(std::string_view first, std::string_view second);

struct RangeScan {
  std::vector<std::string> hits;              // in the order their checks ended
  std::map<std::string, std::string> failed;  // address -> why it is no hit
};

// Walks the planned range with up to plan.workers addresses under check at
// once, four attempts each (apiserver, networking, agent, scheduler). A
// failed check reads its failed attempts' "%s server connect failed, %s\n"
// texts in the order they ended, joined with "; ". Fails with kScanStopped
// when the settings expire before the walk's end: no attempt starts after
// that, and those under way end within their limit.
Result<RangeScan> WalkRange(const RangePlan& plan, const ScanSettings& settings,
                            Connector& connector);

// PlanRange over the settings' allowed ranges, then WalkRange with the
// settings' connector (or sockets of its own).
Result<RangeScan> scanIPRange(std::string_view start, std::string_view end,
                              const ScanSettings& settings);

}  // namespace quellith::scannodes
