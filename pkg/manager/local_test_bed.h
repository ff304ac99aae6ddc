// Test bed of the local pass: a recording stub API server on loopback, the
// stand-in device library, the model server double and fixed host facts.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/clientset/clientset.h"
#include "pkg/clientset/peer_tokens.h"
#include "pkg/clientset/testing/recording_server.h"
#include "pkg/manager/collection/draxa/draxa.h"
#include "pkg/manager/collection/draxa/testing/standin.h"
#include "pkg/manager/collection/host/host.h"
#include "pkg/manager/collection/model/model.h"
#include "pkg/manager/local.h"
#include "pkg/manager/workers.h"
#include "test/modelserver/model_server_double.h"
#include "util/executor/executor.h"

namespace quellith::manager::testing {

inline constexpr const char* kNodeIp = "127.0.0.1";
inline constexpr const char* kResources = "/duzed-quellith/api/resources/";

// Reply data as the sync listings send it: the JSON text of `json`.
inline std::string TextData(const std::string& json) {
  return clientset::testing::OkEnvelope(v1::ToJson(json));
}

// One GPU line set of the stand-in's configuration.
inline std::string Gpu(int index, const std::string& uuid, const std::string& total,
                       const std::string& util = "35 20", const std::string& model = "X100") {
  const std::string d = "device " + std::to_string(index) + " ";
  return d + "type 1\n" + d + "vendor Acme\n" + d + "model " + model + "\n" + d + "uuid " + uuid +
         "\n" + d + "memory " + total + " 0 " + total + "\n" + d + "utilization " + util + "\n" +
         d + "platform-name CUDA\n" + d + "platform-vendor Acme\n" + d +
         "platform-version V12.1\n" + d + "platform-driver-version 535.1\n";
}

inline constexpr uint64_t kGi = 1024ull * 1024 * 1024;

struct Bed {
  clientset::testing::RecordingServer api{kNodeIp};
  clientset::Clientset clients = clientset::NewClientset({kNodeIp, api.port(), ""});
  clientset::PeerTokenStore tokens{kNodeIp, "tok",
                                   [](const std::string&) -> Result<std::string> { return "tok"; }};
  executor::Executor pool{1, "local-test"};
  peers::Remote remote;  // the local pass reaches no API server through it
  PassStandIns standIns;
  draxa::testing::StandIn standin;
  std::unique_ptr<quellith::testing::ModelServerDouble> models =
      *quellith::testing::ModelServerDouble::Start(std::string(kNodeIp) + ":0");
  int model_port = models->port();  // kept when a test stops the double
  host::HostInfo host_info{.OperatingSystem = "linux",
                           .CPU = {.Architecture = "arm64",
                                   .VendorId = "VendorX",
                                   .ModelName = "Model Y",
                                   .Cores = 4,
                                   .Utilization = 12.345},
                           .Memory = {.Total = 16 * kGi, .Utilization = 50.006}};
  std::optional<std::string> host_error;
  bool host_name_fails = false;
  bool xpu = true;
  bool model = true;
  int64_t cpu_reserve = 0;
  int64_t mem_reserve = 0;

  Bed() {
    models->SetReply({.body = R"([{"name":"a","state":"READY"}])"});
    standin.Configure("count 0\n");
  }

  ResourceManager Worker() {
    return ResourceManager{.nodeIp = kNodeIp,
                           .nodeType = "server",
                           .cpuReserve = cpu_reserve,
                           .memReserve = mem_reserve,
                           .xpuEnable = xpu,
                           .modelEnable = model,
                           .clients = clients,
                           .labels = {},
                           .adminToken = "tok",
                           .tokens = tokens,
                           .executor = pool,
                           .remote = remote,
                           .standIns = standIns};
  }

  CollectSources Sources() {
    CollectSources sources = DefaultCollectSources();
    sources.host = [this]() -> Result<host::HostInfo> {
      if (host_error) return std::unexpected(*host_error);
      return host_info;
    };
    const int port = model_port;
    sources.models = [port](const std::string& ip) { return model::CollectModelInfo(ip, port); };
    sources.host_name = [this]() -> Result<std::string> {
      if (host_name_fails) return std::unexpected(std::string("get hostname failed, gone"));
      return std::string("host-1");
    };
    return sources;
  }

  Collection Collect() {
    ResourceManager worker = Worker();
    return CollectNodeResourcesInfo(worker, Sources());
  }

  Outcome LocalPass() {
    ResourceManager worker = Worker();
    return RunLocalPass(worker, Sources());
  }

  // The requests to a route under the resources' base path ("nodes/sync").
  std::vector<clientset::testing::RecordedRequest> To(const std::string& route) const {
    std::vector<clientset::testing::RecordedRequest> out;
    for (auto& request : api.Requests()) {
      if (request.path == kResources + route) out.push_back(request);
    }
    return out;
  }
};

}  // namespace quellith::manager::testing
