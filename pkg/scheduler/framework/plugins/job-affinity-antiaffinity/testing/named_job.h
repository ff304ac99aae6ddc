// A fake networking for the job affinity plugins' tests: one server that
// answers the lookup of a named job, and the cycle's token store over it.
// Header-only; for tests.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/peers/testing/fake_remote.h"
#include "pkg/scheduler/framework/placement_state.h"

namespace quellith::scheduler::plugins::testing {

struct NamedJobServer {
  peers::testing::FakeRemote fake;
  peers::Remote remote = fake.remote();
  clientset::PeerTokenStore tokens{"10.0.0.99", "own", remote.fetch_token};

  // The server at `ip` answers the job lookup with one job placed on
  // `hosts` (its schedule result; none leaves the job waiting).
  void Place(const std::string& ip, const std::optional<std::vector<std::string>>& hosts) {
    nlohmann::json row{{"name", "web"}};
    if (hosts) {
      nlohmann::json entries = nlohmann::json::array();
      for (const auto& host : *hosts)
        entries.push_back({{"taskName", "web-" + host}, {"ip", host}});
      row["scheduleResult"] = entries.dump();
    }
    fake.SetGet(ip, "jobs",
                v1::RawJson{nlohmann::json(nlohmann::json::array({row}).dump()).dump()});
  }

  framework::PlacementState State() {
    framework::PlacementState state;
    state.remote = {.servers = remote.servers.get(), .tokens = &tokens};
    return state;
  }
};

inline std::vector<std::string> Names(const std::vector<const v1::NodeResource*>& nodes) {
  std::vector<std::string> names;
  for (const auto* node : nodes) names.push_back(node->ObjectMeta.Name);
  return names;
}

}  // namespace quellith::scheduler::plugins::testing
