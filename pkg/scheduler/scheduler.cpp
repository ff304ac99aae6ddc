#include "pkg/scheduler/scheduler.h"

#include <fmt/format.h>

#include <limits>

#include "pkg/clientset/peer_tokens.h"
#include "pkg/scheduler/framework/plugins/registry.h"
#include "util/log/log.h"

namespace quellith::scheduler {

Option WithSyncIntervalTime(int64_t seconds) {
  return [seconds](scheduler& s) { s.syncIntervalTime_ = seconds; };
}

Option WithRegistry(framework::Registry registry) {
  return [registry = std::move(registry)](scheduler& s) { s.registry_ = registry; };
}

Result<int64_t> ResetDurationFor(int64_t interval_seconds) {
  constexpr int64_t kMaxInterval = std::numeric_limits<int64_t>::max() / kResetIntervals;
  if (interval_seconds < 0 || interval_seconds > kMaxInterval) {
    return std::unexpected(fmt::format(
        "sync interval time={} seconds out of range, it must be between 0 and {} seconds",
        interval_seconds, kMaxInterval));
  }
  return interval_seconds * kResetIntervals;
}

scheduler::scheduler(std::string node_ip, std::string node_type, Environment environment)
    : nodeIp_(std::move(node_ip)),
      nodeType_(std::move(node_type)),
      // Tokens are held across cycles: fetching one costs its server a
      // password check.
      remote_(peers::HoldingTokens(std::move(environment.remote))),
      pool_(environment.pool),
      clock_(std::move(environment.clock)),
      binder_(std::move(environment.binder)),
      syncer_(std::move(environment.syncer)),
      stop_(environment.stop ? environment.stop : &stop::Process()) {}

scheduler::~scheduler() = default;

Result<std::unique_ptr<scheduler>> NewScheduler(std::string node_ip, std::string node_type,
                                                Environment environment,
                                                const std::vector<Option>& options) {
  auto s =
      std::make_unique<scheduler>(std::move(node_ip), std::move(node_type), std::move(environment));
  for (const auto& option : options) option(*s);
  auto reset = ResetDurationFor(s->syncIntervalTime_);
  if (!reset) return ErrorOf(reset);
  auto plugins = framework::SetupPlugins(
      s->registry_ ? *s->registry_ : plugins::NewInTreeRegistry(), s->profile_);
  if (!plugins) return ErrorOf(plugins);
  s->plugins_ = std::move(*plugins);
  s->schedFailedQueue_ = cache::NewSchedFailedQueue({cache::WithResetDuration(*reset)}, s->clock_);
  return s;
}

Result<std::unique_ptr<Interface>> New(std::string node_ip, std::string node_type,
                                       Environment environment,
                                       const std::vector<Option>& options) {
  auto s = NewScheduler(std::move(node_ip), std::move(node_type), std::move(environment), options);
  if (!s) return ErrorOf(s);
  return std::unique_ptr<Interface>(std::move(*s));
}

bool scheduler::Run() {
  if (log::V(5)) log::Info("Scheduler running...");
  auto token = remote_.fetch_token(nodeIp_);
  if (!token) {
    log::Error("{}", token.error());
    return false;
  }
  adminToken_ = std::move(*token);
  // Requests to peers carry each peer's own token, asked of the held ones
  // at most once in this cycle; the own token seeds the store.
  tokens_ = std::make_unique<clientset::PeerTokenStore>(nodeIp_, adminToken_, remote_.fetch_token);
  const bool ran = [&] {
    auto leader = IsLeader();
    if (!leader) {
      log::Error("scheduler run failed, {}", leader.error());
      return false;
    }
    if (!*leader) {
      log::Info("node={} is not a leader, scheduler not need to run.", nodeIp_);
      return true;
    }
    if (auto init = Init(); !init) {
      log::Error("scheduler run failed, scheduler init resources failed, {}", init.error());
      return false;
    }
    if (auto scheduled = Schedule(); !scheduled) {
      log::Error("schedule failed, {}", scheduled.error());
      return false;
    }
    return true;
  }();
  EndCycle();
  return ran;
}

void scheduler::EndCycle() {
  djobs_.clear();
  jobsOffset_ = 0;
  jobsExhausted_ = true;
  nodes_.clear();
  networkingNodes_.clear();
  tokens_.reset();
}

}  // namespace quellith::scheduler
