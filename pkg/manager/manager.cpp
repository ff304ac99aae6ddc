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
    auto token = m_.backend.admin_token
                     ? m_.tokenCache->Get(m_.nodeIp)
                     : Result<std::string>(std::unexpected(std::string("no administrator password")));
    if (!token || token->empty()) {
      log::Error("Agent manager run failed, get admin tokens failed, {}",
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
        .backend = m_.backend,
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
        .backend = m_.backend,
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
Option WithExecutor(std::shared_ptr<executor::Executor> executor) {
  return [executor = std::move(executor)](Manager& m) { m.executor = executor; };
}
Option WithRemote(peers::Remote remote) {
  return [backend = RemoteBackend(std::move(remote))](Manager& m) { m.backend = backend; };
}

Option WithBackend(Backend backend) {
  return [backend = std::move(backend)](Manager& m) { m.backend = backend; };
}
Option WithAPIServerPort(int port) {
  return [=](Manager& m) {
    m.clients.networking.port = port;
    m.clients.resources.port = port;
  };
}

std::unique_ptr<ManagerInterface> NewManager(std::string nodeIp, std::string nodeType,
                                             const std::vector<Option>& options) {
  Manager m;
  m.nodeIp = std::move(nodeIp);
  m.nodeType = std::move(nodeType);
  m.clients = clientset::NewClientset({m.nodeIp, v1::APIServerPort(), ""});
  for (const Option& option : options) option(m);
  if (!m.executor)
    m.executor = std::make_shared<executor::Executor>(kDefaultPoolThreads, "agent-pool");
  m.autoClean = std::make_shared<AutoCleanSlot>();
  m.tokenCache = std::make_shared<clientset::AdminTokenCache>(m.backend.admin_token);
  m.pushLedger = std::make_shared<PushLedger>();
  return std::make_unique<Cycle>(std::move(m));
}

}  // namespace quellith::manager
