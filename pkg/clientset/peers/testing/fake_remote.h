// In-process stand-ins for what a cycle reaches outside its process (see
// peers.h): API servers keyed by IP, the heartbeat prober and the token
// fetch. Every call is recorded, in order, in one log. Header-only; for
// tests.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <tuple>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/rows.h"
#include "pkg/clientset/peers/peers.h"

namespace quellith::peers::testing {

struct Call {
  std::string ip;
  // "token", "probe", "probe <program>", "GET networking/nodes",
  // "GET networking/actions", "GET networking/leader", "GET <collection>",
  // "POST <collection>/<create|sync|update|delete>",
  // "POST networking/<sync|reset>", "POST networking/nodes/<add|delete>"
  std::string what;
  std::string token;  // the bearer sent; "" for token fetches and probes
  std::map<std::string, std::vector<std::string>> conditions;
  std::string body;
  std::vector<std::string> params;  // a POST's query, "k=v"
};

// A member row as a networking listing holds it: a ready server at `ip`
// with its place in the order.
inline v1::RawJson MemberRow(const std::string& ip, int order) {
  v1::DBNetworkingNode member;
  member.IP = ip;
  member.NodeType = "server";
  member.Status = "Ready";
  member.RelativeOrder = order;
  return {v1::ToJson(member)};
}

inline std::string CallName(Listing listing) {
  return listing == Listing::kNodes ? "GET networking/nodes" : "GET networking/actions";
}
inline std::string CallName(NetworkingPost post) {
  return post == NetworkingPost::kSync ? "POST networking/sync" : "POST networking/reset";
}
inline std::string CallName(Membership change) {
  return change == Membership::kJoin ? "POST networking/nodes/add" : "POST networking/nodes/delete";
}

inline std::string VerbName(Verb verb) {
  switch (verb) {
    case Verb::kCreate:
      return "create";
    case Verb::kSync:
      return "sync";
    case Verb::kUpdate:
      return "update";
    case Verb::kDelete:
      return "delete";
  }
  return "?";
}

// Servers that pass every request on to `inner`: the base of a test double
// that answers some requests itself and leaves the rest to another (a
// fake's servers, or the typed clients).
class ForwardingServers : public APIServers {
 public:
  explicit ForwardingServers(std::shared_ptr<const APIServers> inner) : inner_(std::move(inner)) {}

  Result<std::vector<v1::RawJson>> List(const std::string& ip, const std::string& token,
                                        Listing listing, const clientset::Conditions& conditions,
                                        std::optional<std::size_t> reply_cap) const override {
    return inner_->List(ip, token, listing, conditions, reply_cap);
  }
  Result<std::string> GetLeader(const std::string& ip, const std::string& token) const override {
    return inner_->GetLeader(ip, token);
  }
  Outcome PostNetworking(const std::string& ip, const std::string& token, NetworkingPost post,
                         const restful::Body& body,
                         const clientset::Params& params) const override {
    return inner_->PostNetworking(ip, token, post, body, params);
  }
  Outcome ChangeMembership(const std::string& ip, const std::string& token, Membership change,
                           const std::vector<v1::Node>& nodes,
                           std::string_view user) const override {
    return inner_->ChangeMembership(ip, token, change, nodes, user);
  }
  Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                          const v1::ResourceType& collection,
                          const clientset::Conditions& conditions) const override {
    return inner_->Get(ip, token, collection, conditions);
  }
  Outcome Post(const std::string& ip, const std::string& token, const v1::ResourceType& collection,
               Verb verb, const restful::Body& body,
               const clientset::Params& params = {}) const override {
    return inner_->Post(ip, token, collection, verb, body, params);
  }

 private:
  std::shared_ptr<const APIServers> inner_;
};

class FakeRemote {
 public:
  FakeRemote() : state_(std::make_shared<State>()) {}

  // GET networking/nodes at `ip` answers this from now on (default: none).
  void SetMembers(const std::string& ip, Result<std::vector<v1::RawJson>> reply) {
    SetList(ip, Listing::kNodes, std::move(reply));
  }
  // The listing at `ip` answers this from now on, whatever its conditions
  // (default: none).
  void SetList(const std::string& ip, Listing listing, Result<std::vector<v1::RawJson>> reply) {
    std::lock_guard lock(state_->mutex);
    state_->lists[{ip, CallName(listing)}] = std::move(reply);
  }
  // GET networking/leader at `ip` answers this from now on (default: the
  // failure of a server that names no leader).
  void SetLeader(const std::string& ip, Result<std::string> reply) {
    std::lock_guard lock(state_->mutex);
    state_->leaders[ip] = std::move(reply);
  }
  // The networking post or membership change named `what` (its call name)
  // at `ip` answers this from now on (default: success).
  void SetOutcome(const std::string& ip, const std::string& what, Outcome reply) {
    std::lock_guard lock(state_->mutex);
    state_->outcomes[{ip, what}] = std::move(reply);
  }
  // GET <collection> at `ip` answers this from now on: when `when_key` is
  // not empty, only requests that carry that condition key; the reply with
  // a matching key wins over the one without (default: null data).
  void SetGet(const std::string& ip, const std::string& collection, Result<v1::RawJson> reply,
              const std::string& when_key = "") {
    std::lock_guard lock(state_->mutex);
    state_->gets[{ip, collection, when_key}] = std::move(reply);
  }
  void SetPost(const std::string& ip, const std::string& collection, Verb verb, Outcome reply) {
    std::lock_guard lock(state_->mutex);
    state_->posts[{ip, collection, VerbName(verb)}] = std::move(reply);
  }
  // The probe of `ip` answers this (default: "Ready", "4/4", "").
  void SetHealth(const std::string& ip, healthz::HealthSummary health) {
    std::lock_guard lock(state_->mutex);
    state_->health[ip] = std::move(health);
  }
  // The heartbeat of `program` at `ip` answers this (default: it answers).
  void SetAlive(const std::string& ip, const std::string& program, bool alive) {
    std::lock_guard lock(state_->mutex);
    state_->alive[{ip, program}] = alive;
  }
  // The token fetch of `ip` answers this (default: "token-<ip>").
  void SetToken(const std::string& ip, Result<std::string> token) {
    std::lock_guard lock(state_->mutex);
    state_->tokens[ip] = std::move(token);
  }

  std::vector<Call> Calls() const {
    std::lock_guard lock(state_->mutex);
    return state_->calls;
  }
  void ClearCalls() {
    std::lock_guard lock(state_->mutex);
    state_->calls.clear();
  }
  // The `what` of every call, in order.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (const auto& call : Calls()) names.push_back(call.what);
    return names;
  }

  // The Remote a cycle uses; it shares this fake's state.
  Remote remote() const {
    Remote remote;
    remote.servers = std::make_shared<Servers>(state_);
    remote.probe = [state = state_](const std::string& ip) {
      std::lock_guard lock(state->mutex);
      state->calls.push_back({ip, "probe", "", {}, ""});
      auto it = state->health.find(ip);
      return it != state->health.end() ? it->second : healthz::HealthSummary{"Ready", "4/4", ""};
    };
    remote.alive = [state = state_](const std::string& ip, std::string_view program) {
      std::lock_guard lock(state->mutex);
      state->calls.push_back({ip, "probe " + std::string(program), "", {}, ""});
      auto it = state->alive.find({ip, std::string(program)});
      return it == state->alive.end() || it->second;
    };
    remote.fetch_token = [state = state_](const std::string& ip) -> Result<std::string> {
      std::lock_guard lock(state->mutex);
      state->calls.push_back({ip, "token", "", {}, ""});
      auto it = state->tokens.find(ip);
      return it != state->tokens.end() ? it->second : Result<std::string>("token-" + ip);
    };
    return remote;
  }

 private:
  struct State {
    mutable std::mutex mutex;
    std::vector<Call> calls;
    std::map<std::pair<std::string, std::string>, Result<std::vector<v1::RawJson>>> lists;
    std::map<std::string, Result<std::string>> leaders;
    std::map<std::pair<std::string, std::string>, Outcome> outcomes;
    std::map<std::tuple<std::string, std::string, std::string>, Result<v1::RawJson>> gets;
    std::map<std::tuple<std::string, std::string, std::string>, Outcome> posts;
    std::map<std::string, healthz::HealthSummary> health;
    std::map<std::pair<std::string, std::string>, bool> alive;
    std::map<std::string, Result<std::string>> tokens;
  };

  class Servers : public APIServers {
   public:
    explicit Servers(std::shared_ptr<State> state) : state_(std::move(state)) {}

    Result<std::vector<v1::RawJson>> List(const std::string& ip, const std::string& token,
                                          Listing listing, const clientset::Conditions& conditions,
                                          std::optional<std::size_t>) const override {
      std::lock_guard lock(state_->mutex);
      Call call{ip, CallName(listing), token, {}, ""};
      for (const auto& [key, value] : conditions) call.conditions[key] = value.Texts();
      state_->calls.push_back(call);
      auto it = state_->lists.find({ip, call.what});
      return it != state_->lists.end() ? it->second : std::vector<v1::RawJson>{};
    }

    Result<std::string> GetLeader(const std::string& ip, const std::string& token) const override {
      std::lock_guard lock(state_->mutex);
      state_->calls.push_back({ip, "GET networking/leader", token, {}, ""});
      auto it = state_->leaders.find(ip);
      if (it != state_->leaders.end()) return it->second;
      return std::unexpected(std::string("get leader info by apiserver failed."));
    }

    Outcome PostNetworking(const std::string& ip, const std::string& token, NetworkingPost post,
                           const restful::Body& body,
                           const clientset::Params& params) const override {
      return Posted({ip, CallName(post), token, {}, body.value_or(""), params});
    }

    Outcome ChangeMembership(const std::string& ip, const std::string& token, Membership change,
                             const std::vector<v1::Node>& nodes,
                             std::string_view user) const override {
      std::vector<std::string> params;
      if (!user.empty()) params.push_back("user=" + std::string(user));
      return Posted({ip, CallName(change), token, {}, v1::ToJson(nodes), params});
    }

    Result<v1::RawJson> Get(const std::string& ip, const std::string& token,
                            const v1::ResourceType& collection,
                            const clientset::Conditions& conditions) const override {
      std::lock_guard lock(state_->mutex);
      Call call{ip, "GET " + collection, token, {}, ""};
      for (const auto& [key, value] : conditions) call.conditions[key] = value.Texts();
      state_->calls.push_back(call);
      for (const auto& [key, value] : conditions) {
        auto it = state_->gets.find({ip, collection, key});
        if (it != state_->gets.end()) return it->second;
      }
      auto it = state_->gets.find({ip, collection, ""});
      return it != state_->gets.end() ? it->second : v1::RawJson{};
    }

    Outcome Post(const std::string& ip, const std::string& token,
                 const v1::ResourceType& collection, Verb verb, const restful::Body& body,
                 const clientset::Params& params = {}) const override {
      std::lock_guard lock(state_->mutex);
      const std::string verb_name = VerbName(verb);
      state_->calls.push_back(
          {ip, "POST " + collection + "/" + verb_name, token, {}, body.value_or(""), params});
      auto it = state_->posts.find({ip, collection, verb_name});
      return it != state_->posts.end() ? it->second : Outcome{};
    }

   private:
    Outcome Posted(Call call) const {
      std::lock_guard lock(state_->mutex);
      auto it = state_->outcomes.find({call.ip, call.what});
      state_->calls.push_back(std::move(call));
      return it != state_->outcomes.end() ? it->second : Outcome{};
    }

    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_;
};

}  // namespace quellith::peers::testing
