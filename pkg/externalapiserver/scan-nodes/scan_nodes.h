// The LAN scan of the desktop user interface: finds, in a range of IPv4
// addresses, the machines on which all four programs answer, and sorts them
// into lone nodes and networkings (each shown by its leader).
//
// A scan touches only addresses inside the allowed ranges and at most
// kMaxScanAddresses of them; anything else is refused before any connection
// is tried. It sends nothing on the heartbeat ports (it only opens and
// closes connections) and reads each hit's member list without a token.
// Every task of a scan is joined before it returns.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/externalapiserver/scan-nodes/records.h"
#include "pkg/externalapiserver/scan-nodes/settings.h"
#include "util/result/result.h"

namespace quellith::scannodes {

// Scans start to end (both included) and classifies the hits: the JSON text
// of the ScanResult. Fails with the range's refusal (see PlanRange) or
// kScanStopped.
Result<std::string> ScanNodes(std::string_view start, std::string_view end,
                              const ScanSettings& settings = {});

// Scans the /24 of this node's NODE_IP (network and broadcast addresses
// included): the JSON text of the ScanResult. Fails with the env file's
// error, kInvalidIP, or as ScanNodes.
Result<std::string> ScanSomeNetworkNodes(const ScanSettings& settings = {});

// The same scan, the record itself.
Result<ScanResult> ScanSomeNetworkNodesWithLocalIP(const ScanSettings& settings = {});

// The scan of the /24 of `ip`.
Result<ScanResult> scanNodesByLocalIp(std::string_view ip, const ScanSettings& settings);

// "a.b.c.0" and "a.b.c.255" from "a.b.c.d"; text that is not four parts
// split at "." fails with kInvalidIP (the parts themselves are checked by
// the scan).
Result<std::pair<std::string, std::string>> genSomeNetworkStartAndEndIps(std::string_view ip);

}  // namespace quellith::scannodes
