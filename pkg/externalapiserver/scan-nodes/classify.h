// Classification of scan hits: lone nodes, and networkings shown by their
// leaders, read from each hit's member list.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/externalapiserver/scan-nodes/records.h"
#include "pkg/externalapiserver/scan-nodes/settings.h"
#include "util/result/result.h"

namespace quellith::scannodes {

inline constexpr std::string_view kNoMembers =
    "get node info from remote database failed, node is nil.";
inline constexpr std::string_view kNoLeader = "cannot found leader for networking.";

// What one hit is.
struct ninfo {
  bool alone = true;  // a lone node; false: a networking shown by node
  UINode node;
  std::optional<std::string> error;  // a failed hit counts as a lone node
};

// Reads the whole member list of the API server at `address` (the
// settings' API port) through its open member-list route, without a token
// and without asking the hit for one: one row is a lone node; more rows are
// a networking, shown by its first "server" row at relative order 0. The
// node starts as the address alone (hostIp). Failures: the client's error
// unchanged, kNoMembers (no row), kNoLeader (rows but no leader). Bounded by
// the client's whole-call limit.
ninfo isAloneNode(std::string_view address, const ScanSettings& settings);

struct Classification {
  std::vector<UINode> nodes;
  std::vector<UINode> networkings;            // each networking once
  std::map<std::string, std::string> failed;  // scanned address -> reason
};

// Classifies the hits with up to min(hits, 256) member-list reads at once,
// collecting results in the order they end; a networking is listed once
// by its leader's "<host name>-<host IP>". Fails with kScanStopped when the
// settings expire first: no read starts after that, and those under way end
// within their limit.
Result<Classification> judgeNodeOrNetworking(const std::vector<std::string>& hits,
                                             const ScanSettings& settings);

}  // namespace quellith::scannodes
