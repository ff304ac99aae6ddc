// The services commands: open, close or reset the system's services of this
// node, through the service route of this machine's API server, which does
// the work. No home configuration is read and no token sent: the route
// answers callers on the node itself.
#pragma once

#include <chrono>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/port.h"
#include "pkg/cli/flags/flags.h"
#include "util/result/result.h"

namespace quellith::cli::servicescli {

struct ServiceOptions {
  std::string net_type;
  std::string node_type;
};

// How long the command waits for the route's answer: the route may take its
// own deadline (6 s) in full, so the shared 3 s would give up on actions
// that then happen.
inline constexpr std::chrono::seconds kReplyLimit{10};

// What the command reaches outside its flags: production values by default.
struct Environment {
  std::ostream* out = nullptr;        // nullptr: standard output
  std::string address = "127.0.0.1";  // the API server of this machine
  int port = v1::kDefaultAPIServerPort;
  std::chrono::milliseconds limit = kReplyLimit;
};

std::vector<Flag> ServiceFlags(ServiceOptions& options);

// POST duzed-quellith/api/external/ui/manage-share-service with the query
// action, net-type and node-type (in that order, values percent-encoded,
// empty ones sent empty), no body, no token; on success "<action> services
// success.". Failures: the client's error (the route's message inside "get
// data from http failed, parse response error <message>." for a non-zero
// code); no answer within the limit: "no answer within <n> seconds, the
// <action> action may still be running on the node, <client's error>".
Outcome ManageServicesCli(std::string_view action, const ServiceOptions& options,
                          const Environment& env = {});

}  // namespace quellith::cli::servicescli
