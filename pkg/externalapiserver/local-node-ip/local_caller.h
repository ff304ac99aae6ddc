// Whether a request's caller is this node itself: the admission rule of the
// routes that only the node's own desktop user interface may call.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::localnodeip {

// The address in one canonical text: IPv4 in dotted decimal (an
// IPv4-mapped IPv6 address read as its IPv4 address), IPv6 in its shortest
// form with "%<zone>" kept for a scoped address; brackets around IPv6 are
// accepted. None for anything that is not an address.
std::optional<std::string> CanonicalAddress(std::string_view text);

// True when `text` is an address on loopback (127.0.0.0/8, ::1, also as
// an IPv4-mapped IPv6 address or in brackets).
bool IsLoopbackAddress(std::string_view text);

// Every address assigned to any interface of this node now, loopback and
// down interfaces included, canonical (link-local IPv6 with "%<interface>").
// Fails with "get local network Interfaces address info failed, <cause>".
Result<std::vector<std::string>> NodeAddresses();

// True when `peer` (a socket peer address) is on loopback (127.0.0.0/8,
// ::1) or is one of `node_addresses` (canonical, as NodeAddresses gives
// them). Text that is not an address is never the node.
bool IsNodeAddress(std::string_view peer, const std::vector<std::string>& node_addresses);

// IsNodeAddress against the addresses assigned at the moment of the call.
// When they cannot be read only loopback callers count (the failure is
// logged).
bool IsCallerOnThisNode(std::string_view peer);

}  // namespace quellith::localnodeip
