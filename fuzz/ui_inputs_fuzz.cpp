// What the desktop user interface's routes read from outside: the timeout
// and member-list query values, the node records another API server
// answers (shown as the node detail and the networking summary), and the
// notice bodies and IP lists of the posts. The first line names the input.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "cmd/apiserver/app/router/externalapi/ui_router.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/externalapiserver/networking-info/networking_info.h"
#include "pkg/externalapiserver/node-info/node_info.h"
#include "pkg/externalapiserver/send-notice/notice_info.h"
#include "util/restful/url.h"

using namespace quellith;

namespace {

template <class T>
void RoundTrip(const T& value, const char* what) {
  const std::string once = v1::ToJson(value);
  auto back = v1::FromJson<T>(once);
  fuzz::Check(back.has_value() && v1::ToJson(*back) == once, what, once);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [head, rest] =
      fuzz::SplitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
  if (head == "timeout") {
    auto ms = router::externalapi::NoticeTimeoutFromQuery(std::string(rest));
    if (ms) fuzz::Check(*ms >= 0 && *ms % 1000 == 0, "notice time-out in whole seconds");
  } else if (head == "conditions") {
    auto conditions = router::externalapi::NetworkingNodesConditions(restful::ParseQuery(rest));
    if (conditions) {
      for (const auto& [key, value] : *conditions) {
        fuzz::Check(key == "ui-status" || key == "ip" || key == "host_name", "condition key", key);
      }
    }
  } else if (head == "nodes") {
    auto listing = v1::FromJson<v1::ListNodesApiResponse>(rest);
    if (!listing) return 0;
    for (const auto& node : listing->List) RoundTrip(nodeinfo::convertUINodesInfo(node), "detail");
    const auto summary = networkinginfo::calNetworkingInfo(listing->List);
    fuzz::Check(summary.NodeTotal == static_cast<int64_t>(listing->List.size()), "node total");
    RoundTrip(summary, "summary");
  } else if (head == "notice") {
    auto info = v1::FromJson<sendnotice::NoticeInfo>(rest);
    if (info) RoundTrip(*info, "notice");
  } else if (head == "ips") {
    auto ips = v1::FromJson<std::vector<std::string>>(rest);
    if (ips) RoundTrip(*ips, "ips");
  }
  return 0;
}
