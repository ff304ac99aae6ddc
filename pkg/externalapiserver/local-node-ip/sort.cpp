#include <algorithm>
#include <array>

#include "pkg/externalapiserver/local-node-ip/local_node_ip.h"
#include "util/log/log.h"
#include "util/result/result.h"

namespace quellith::localnodeip {
namespace {

// "eth", "eno", "ens", "enp", "enx", "end", "en", "em": every name that
// begins with en, em or eth.
constexpr std::array<std::string_view, 3> kWired = {"en", "em", "eth"};
// "wlan", "wlp", "wlx", "wlu", "wlP", "wl".
constexpr std::array<std::string_view, 1> kWireless = {"wl"};

bool Begins(std::string_view name, auto prefixes) {
  return std::ranges::any_of(prefixes, [&](std::string_view p) { return name.starts_with(p); });
}

}  // namespace

NetIps SortNetIps(const std::vector<LocalNodeIp>& interfaces, std::string_view env_file) {
  NetIps sorted;
  for (const auto& node : interfaces) {
    if (node.Status == kStatusFailed) continue;
    if (Begins(node.Name, kWired)) {
      sorted.wired.push_back(node);
      continue;
    }
    if (Begins(node.Name, kWireless)) {
      sorted.wireless.push_back(node);
      continue;
    }
    auto cards = util::GetNetworkCardsFromLocalConfig(env_file);
    if (!cards) {
      log::Error("{}", cards.error());
      return sorted;
    }
    for (const auto& card : *cards) {
      // An empty item would match every name: it names no card.
      if (!card.empty() && node.Name.starts_with(card)) sorted.wired.push_back(node);
    }
  }
  return sorted;
}

Result<NetIps> GetLocalWireLessAndWiredNetIpsInfo(std::string_view env_file) {
  auto interfaces = getLocalNodeAllNetIps();
  if (!interfaces) return ErrorOf(interfaces);
  return SortNetIps(*interfaces, env_file);
}

}  // namespace quellith::localnodeip
