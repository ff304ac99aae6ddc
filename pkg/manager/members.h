// The member list of the networking, as the node's own API server holds it.
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/rows.h"
#include "pkg/clientset/peers/peers.h"
#include "util/result/result.h"

namespace quellith::manager {

using Members = std::vector<v1::DBNetworkingNode>;

// GET networking/nodes of the API server at `ip` through the remote's
// servers, with `token`, decoded. A row the codec cannot read fails the
// list with the codec's words, which are logged, as the client set's own
// listing does.
Result<Members> ListMembers(const peers::Remote& remote, const std::string& ip,
                            const std::string& token);

}  // namespace quellith::manager
