#include "cmd/apiserver/app/engine.h"

#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include "cmd/apiserver/app/router/externalapi/sdk_router.h"
#include "cmd/apiserver/app/router/externalapi/ui_router.h"
#include "cmd/apiserver/app/router/roles/handlers.h"
#include "cmd/apiserver/app/router/router.h"
#include "pkg/apiserver/facade.h"
#include "pkg/config/config.h"
#include "util/allocator/allocator.h"
#include "util/executor/executor.h"
#include "util/restful/peer_proof.h"
#include "util/result/result.h"
#include "util/settings/admin_password.h"

namespace quellith::apiserver_app {

httpserver::Limits ApiListenerLimits(std::shared_ptr<const httpserver::MemberAddresses> members) {
  return {.max_header_bytes = 64 * 1024,
          .max_body_bytes = 32 * 1024 * 1024,
          .max_open_body_bytes = 64 * 1024,
          .max_bodies_in_flight = 256 * 1024 * 1024,
          .max_open_bytes_in_flight = 16 * 1024 * 1024,
          .max_connections = 512,
          .max_connections_per_address = 64,
          .members = std::move(members),
          .member_connections = 192,
          .workers = 64,
          // Large listings to many peers are copied into their sockets side
          // by side; a few threads, never more than the host's cores, and
          // few enough that the idle server stays within 24 threads.
          .io_threads = httpserver::HostIoThreads(3),
          .header_timeout = std::chrono::seconds(10),
          .request_line_timeout = std::chrono::seconds(3),
          .body_timeout = std::chrono::seconds(60),
          .write_timeout = std::chrono::seconds(30),
          .idle_timeout = std::chrono::seconds(15)};
}

void TuneAllocatorForServing() {
  util::LimitAllocatorArenas(4);
  mallopt(M_TRIM_THRESHOLD, 32 * 1024 * 1024);
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

namespace {

Result<std::shared_ptr<const router::externalapi::UiRouterHandler>> NewUiHandler(
    const config::PlatformCommands& platform) {
  // Each request's work reaches the executor through its context.
  router::externalapi::UiSettings settings;
  settings.services.systemd =
      servermanager::SystemdFromSettings(platform.Systemctl, platform.Sudo, geteuid());
  settings.bus.session_bus = platform.SessionBus;
  if (!platform.ScanRanges.empty()) {
    auto ranges = scannodes::ParseScanRanges(platform.ScanRanges);
    if (!ranges) return ErrorOf(ranges);
    settings.scan_ranges = std::move(*ranges);
  }
  // One bound on the consent requests that wait for this node's user.
  return std::make_shared<const router::externalapi::UiRouterHandler>(
      std::move(settings), std::make_shared<sendnotice::PendingConsents>());
}

// One proof for the engine's life: its kept connections to the leader
// serve every forwarded request.
std::shared_ptr<restful::PeerProof> NodeProof(const ApiNode& node) {
  if (node.admin_password) return std::make_shared<restful::PeerProof>(*node.admin_password);
  const auto& password = settings::AdminPassword();
  if (!password) return nullptr;
  return std::make_shared<restful::PeerProof>(*password);
}

}  // namespace

Result<httpserver::Routes> NewApiRoutes(const config::PlatformCommands& platform,
                                        std::shared_ptr<executor::Executor> work,
                                        const ApiNode& node) {
  if (!work) work = router::NewApiExecutor();
  // Each group that keeps state joins once its object is built.
  router::RouteObjects objects;
  {
    // The roles' wrong-code limit lives as long as the engine.
    serverendsideapi::RoleSettings roles_settings{
        .services = {.systemd = servermanager::SystemdFromSettings(platform.Systemctl,
                                                                   platform.Sudo, geteuid()),
                     .executor = work.get()}};
    roles_settings.roles.executor = work.get();
    roles_settings.roles.env_file = node.env_file;
    roles_settings.roles.api_port = node.api_port;
    auto roles = serverendsideapi::NewRoleHandlers(
        std::move(roles_settings), std::make_shared<serverendsideapi::WrongCodeLimit>());
    objects.ui_server = std::move(roles.server);
    objects.ui_end_side = std::move(roles.end_side);
  }
  objects.sdk = std::make_shared<const router::externalapi::SdkRouterHandler>(
      router::externalapi::SdkSettings{.systemd = servermanager::SystemdFromSettings(
                                           platform.Systemctl, platform.Sudo, geteuid()),
                                       .api_port = node.api_port});
  auto ui = NewUiHandler(platform);
  if (!ui) return std::unexpected("invalid platform settings, " + ui.error());
  objects.ui = std::move(*ui);
  apiserver::Settings services;
  services.networking.executor = work.get();
  services.networking.env_file = node.env_file;
  services.networking.api_port = node.api_port;
  return router::SetRouter(objects, {.api = apiserver::NewApiServer(std::move(services)),
                                     .identity = {.env_file = node.env_file,
                                                  .api_port = node.api_port,
                                                  .session_bus = platform.SessionBus,
                                                  .proof = NodeProof(node)},
                                     .executor = std::move(work)});
}

Result<std::unique_ptr<httpserver::Server>> StartApiListener(
    std::string_view address, std::function<void()> on_done,
    const config::PlatformCommands& platform, std::shared_ptr<executor::Executor> work,
    std::shared_ptr<const httpserver::MemberAddresses> members) {
  // Both tries serve on the caller's executor: a fallback built on a fresh
  // one would run work that its owner never shuts down before the store
  // closes.
  auto routes = NewApiRoutes(platform, work);
  if (!routes) return ErrorOf(routes);
  if (address.starts_with(':')) {
    // Every interface: one IPv6 socket that takes IPv4 peers as well, so
    // that a client configured with ::1 or a node's IPv6 address reaches
    // the API; a host without IPv6 gets IPv4 alone.
    auto dual = httpserver::Server::Start(std::move(*routes), fmt::format("[::]{}", address),
                                          "api-listen", ApiListenerLimits(members), on_done);
    if (dual) return dual;
    routes = NewApiRoutes(platform, work);
    if (!routes) return ErrorOf(routes);
  }
  return httpserver::Server::Start(std::move(*routes), address, "api-listen",
                                   ApiListenerLimits(std::move(members)), std::move(on_done));
}

}  // namespace quellith::apiserver_app
