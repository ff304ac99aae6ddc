#include "pkg/manager/manager.h"

#include "pkg/api/v1/port.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/manager/auto_clean.h"
#include "pkg/manager/push_ledger.h"
#include "pkg/manager/workers.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::manager {
namespace {

class Cycle : public ManagerInterface {
 public:
  explicit Cycle(Manager manager) : m_(std::move(manager)) {}

  bool Run() override {
    log::Info("Agent manager running...");
    auto token =
        m_.remote.fetch_token
            ? m_.tokenCache->Get(m_.nodeIp)
            : Result<std::string>(std::unexpected(std::string("no administrator password")));
    if (!token || token->empty()) {
      log::Error(
          "Agent manager run failed, get admin tokens failed, {}",
          token ? std::string("get admin token from database failed.") : token.error().text());
      return false;
    }
    // Peers' tokens are asked of the cache at most once in this cycle.
    clientset::PeerTokenStore tokens(m_.nodeIp, *token, m_.tokenCache);
    ResourceManager resources{
        .nodeIp = m_.nodeIp,
        .nodeType = m_.nodeType,
        .cpuReserve = m_.cpuReserve,
        .memReserve = m_.memReserve,
        .xpuEnable = m_.xpuEnable,
        .modelEnable = m_.modelEnable,
        .clients = m_.clients,
        .labels = {},
        .adminToken = *token,
        .tokens = tokens,
        .executor = *m_.executor,
        .remote = m_.remote,
        .standIns = m_.standIns,
        .pushLedger = m_.pushLedger.get(),
    };
    resources.Run();
    // The garbage worker starts only once the resource worker has ended: side
    // by side, the leader's push or gathering could bring back a record the
    // garbage worker had just removed.
    GarbageManager garbage{
        .nodeIp = m_.nodeIp,
        .nodeType = m_.nodeType,
        .clients = m_.clients,
        .adminToken = *token,
        .cleanIntervalTime = m_.cleanIntervalTime,
        .tokens = tokens,
        .executor = *m_.executor,
        .remote = m_.remote,
        .standIns = m_.standIns,
        .netNodes = {},
        .leader = false,
        .autoClean = m_.autoClean,
    };
    garbage.Run();
    log::Info("Agent manager run success...");
    return true;
  }

 private:
  Manager m_;
};

}  // namespace

Option WithCPUReserve(int64_t milli_cores) {
  return [=](Manager& m) { m.cpuReserve = milli_cores; };
}
Option WithMemReserve(int64_t bytes) {
  return [=](Manager& m) { m.memReserve = bytes; };
}
Option WithCleanIntervalTime(std::chrono::seconds interval) {
  return [=](Manager& m) { m.cleanIntervalTime = interval; };
}
Option WithXPUEnable(bool enable) {
  return [=](Manager& m) { m.xpuEnable = enable; };
}
Option WithModelEnable(bool enable) {
  return [=](Manager& m) { m.modelEnable = enable; };
}
Option WithRemote(peers::Remote remote) {
  return [remote = std::move(remote)](Manager& m) { m.remote = remote; };
}
Option WithPassStandIns(PassStandIns standIns) {
  return [standIns = std::move(standIns)](Manager& m) { m.standIns = standIns; };
}
Option WithAPIServerPort(int port) {
  return [=](Manager& m) {
    m.clients.networking.port = port;
    m.clients.resources.port = port;
  };
}

std::unique_ptr<ManagerInterface> NewManager(std::string nodeIp, std::string nodeType,
                                             std::shared_ptr<executor::Executor> executor,
                                             const std::vector<Option>& options) {
  Manager m;
  m.executor = std::move(executor);
  m.nodeIp = std::move(nodeIp);
  m.nodeType = std::move(nodeType);
  m.clients = clientset::NewClientset({m.nodeIp, v1::APIServerPort(), ""});
  for (const Option& option : options) option(m);
  // The cycle's own clients reach the members too (the leader's gathering
  // and pushes): they ask the proof the remote's clients ask.
  m.clients.networking.proof = m.remote.proof;
  m.clients.resources.proof = m.remote.proof;
  m.autoClean = std::make_shared<AutoCleanSlot>();
  m.tokenCache = std::make_shared<clientset::AdminTokenCache>(m.remote.fetch_token);
  // Every call that carries a kept token tells the cache of a refusal, the
  // node's own writes included: after its API server lost its store (a new
  // signing secret) the next cycle fetches a new token instead of being
  // refused for as long as the agent runs.
  m.remote = peers::ForgettingRefusedTokens(std::move(m.remote), m.tokenCache);
  m.clients.resources.keptTokens = m.tokenCache.get();
  m.pushLedger = std::make_shared<PushLedger>();
  return std::make_unique<Cycle>(std::move(m));
}

}  // namespace quellith::manager
