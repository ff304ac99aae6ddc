#include "cmd/apiserver/app/run.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "cmd/apiserver/app/diagnostics.h"
#include "cmd/apiserver/app/engine.h"
#include "cmd/apiserver/app/interruptible.h"
#include "cmd/apiserver/app/port.h"
#include "cmd/apiserver/app/router/router.h"
#include "cmd/apiserver/app/store.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/member_watch.h"
#include "pkg/config/config.h"
#include "util/common/heartbeat.h"
#include "util/common/node_env.h"
#include "util/common/signals.h"
#include "util/dbus-notice/notice.h"
#include "util/executor/executor.h"
#include "util/log/log.h"

namespace quellith::apiserver_app {
namespace {

// Ends start-up on a fatal error: the error logged at the fatal level, the
// root context cancelled, and the fatal status returned, so that the
// process ends in order from its main thread.
int StartFatal(std::stop_source& root, std::string_view error) {
  spdlog::critical("{}", error);
  log::Flush();
  root.request_stop();
  return kFatalStatus;
}

// Ends start-up before serving: the error logged, the root context cancelled.
int StartFailed(std::stop_source& root, std::string_view error) {
  log::Error("{}", error);
  root.request_stop();
  return 1;
}

// A signal arrived while a start-up step was still running. The step may be
// blocked inside a library call (a database host that never answers) and
// holds process-wide state, so the process ends here without waiting for
// it and without running destructors; the kernel releases the state lock
// and the files, and SQLite's journal keeps its files whole.
[[noreturn]] void EndStartOnSignal(std::string_view step) {
  log::Error("Apiserver start failed, interrupted by a signal while {}.", step);
  log::Flush();
  std::_Exit(1);
}

// Runs a blocking start-up step unless a signal ends start-up first.
template <class Step>
auto StepUnlessStopped(std::stop_source& root, std::string_view what, Step step) {
  auto result = RunUnlessStopped(root.get_token(), std::move(step));
  if (!result) EndStartOnSignal(what);
  return std::move(*result);
}

// The listeners may hold over a thousand connections between them (their
// caps), beside the database's files: the usual soft limit of 1024
// descriptors is raised to the hard limit (at most 65536).
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  const rlim_t want =
      limit.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(limit.rlim_max, 65536);
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < want) {
    limit.rlim_cur = want;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int Run(const Options& options) {
  log::Info("Apiserver main starting...");

  // Installed first, so that no signal can end the process half started.
  std::stop_source root;
  if (auto handled =
          util::SetupSignalHandler([root]() mutable { root.request_stop(); }, {SIGINT, SIGTERM});
      !handled) {
    log::Error("Apiserver start failed, {}", handled.error());
    return 1;
  }

  RaiseOpenFileLimit();
  TuneAllocatorForServing();
  auto diagnostics = StartDiagnostics(kDiagnosticsAddress);
  if (!diagnostics) log::Info("{}", diagnostics.error());

  if (options.config.empty()) {
    return StartFailed(root,
                       "Apiserver start failed, config path is nil, please input --config params.");
  }
  auto config = StepUnlessStopped(root, "loading the configuration", [path = options.config] {
    return config::NewConfigByPath(path);
  });
  if (!config) return StartFatal(root, fmt::format("LoadConfig failed, error={}", config.error()));
  // Who besides root may use the routes that change the node, and if
  // nobody, why: asked again by every such request.
  log::Info("Apiserver {}.",
            dbusnotice::DesktopUserNotice({.session_bus = config->Platform.SessionBus}));

  auto state =
      StepUnlessStopped(root, "opening the database",
                        [settings = config->Database, new_networking = options.new_networking] {
                          return OpenStore(settings, new_networking);
                        });
  if (!state) {
    return state.error().Is(ErrorKind::kFatal) ? StartFatal(root, state.error())
                                                : StartFailed(root, state.error());
  }

  auto port = ChooseApiPort(config->Port, options.port);
  if (!port) {
    CloseStore();
    if (port.error().Is(ErrorKind::kFatal)) return StartFatal(root, port.error());
    return StartFailed(root, fmt::format("Apiserver start failed, {}", port.error()));
  }

  // The last point at which a signal counts as one during start-up; from
  // here on it stops a serving server.
  if (root.stop_requested()) {
    CloseStore();
    EndStartOnSignal("starting the listeners");
  }

  // Both listeners keep room for the networking's members, whose addresses
  // the watch below reads from this server's own member table.
  auto members = std::make_shared<httpserver::MemberAddresses>();
  // Answers until Run returns.
  auto heartbeat =
      util::RunHeartbeatService(fmt::format(":{}", ApiserverHeartbeatPort), members);
  if (!heartbeat) {
    CloseStore();
    return StartFailed(root, heartbeat.error());
  }
  log::Info("Apiserver healthy running, please check by: curl -X GET http://{}:{}/heartbeat",
            "127.0.0.1", ApiserverHeartbeatPort);

  std::mutex mutex;
  std::condition_variable_any changed;
  bool serving_ended = false;
  // The one executor of the process: every fan-out and every piece of work
  // that outlives its request runs on it.
  std::shared_ptr<executor::Executor> work = router::NewApiExecutor();
  auto api = StartApiListener(
      fmt::format(":{}", *port),
      [&] {
        {
          std::lock_guard lock(mutex);
          serving_ended = true;
        }
        changed.notify_all();
      },
      config->Platform, work, members);
  if (!api) {
    root.request_stop();
    log::Error("Apiserver start failed, {}", api.error());
    CloseStore();
    return 1;
  }
  log::Info("Apiserver serving the API on port {}", *port);
  clientset::MemberWatch watch(
      clientset::NewClientset({.Server = "127.0.0.1", .Port = *port}).networking, members,
      clientset::OwnAddresses(util::GetIPFromLocalConfig().value_or("")));

  {
    std::unique_lock lock(mutex);
    changed.wait(lock, root.get_token(), [&] { return serving_ended; });
  }
  if (!root.stop_requested()) {
    root.request_stop();
    log::Error("Apiserver start failed, serving on port {} ended unexpectedly", *port);
    work->Shutdown();
    CloseStore();
    return 1;
  }
  log::Info("Apiserver stopping: no new requests are accepted.");
  (*api)->Stop();
  // Work that outlived its request is asked to stop and waited for: it may
  // still use the store.
  work->Shutdown();
  CloseStore();
  log::Info("Apiserver stopped.");
  return 0;
}

}  // namespace quellith::apiserver_app
