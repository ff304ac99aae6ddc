#include "cmd/agent/app/start.h"

#include <fmt/format.h>

#include "pkg/api/v1/port.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/resource_int.h"
#include "pkg/api/v1/validation.h"
#include "util/common/duration.h"

namespace quellith::agent_app {
namespace {

// A reserve given on the command line, in the kind's integer unit.
Result<std::optional<int64_t>> Reserve(std::string_view flag, const std::string& text,
                                       v1::ResourceKind kind) {
  if (text.empty()) return std::nullopt;
  auto quantity = v1::Quantity::Parse(text);
  if (!quantity) return std::unexpected(fmt::format("parse {} error, {}", flag, quantity.error()));
  // A negative reserve would add to what the node offers, beyond its
  // capacity.
  if (quantity->Cmp(v1::Quantity()) < 0) {
    return std::unexpected(
        fmt::format("parse {} error, the reserve must not be negative: {}", flag, text));
  }
  auto amount = v1::ConvertQuantity2Int64(kind, *quantity);
  if (!amount) return std::unexpected(fmt::format("parse {} error, {}", flag, amount.error()));
  return *amount;
}

// The port fixed for the model server: one a server can listen on. The
// flag's range is held by the parse; the environment variable's is checked
// here.
Outcome CheckModelServerPort(int flag_port) {
  const int port = v1::ModelServerPort();
  if (port >= 1 && port <= 65535) return {};
  return std::unexpected(
      fmt::format("{}={} error, the model server port must be from 1 to 65535",
                  flag_port != 0 ? "--model-server-port" : "BRIMVALE_MODEL_SERVER_PORT", port));
}

}  // namespace

Result<StartValues> PrepareStart(const Options& options) {
  if (auto port = v1::SetModelServerPort(options.model_server_port); !port) {
    return std::unexpected(port.error());
  }
  if (auto port = CheckModelServerPort(options.model_server_port); !port) {
    return std::unexpected(port.error());
  }
  if (auto valid = v1::Validation(options.node_ip, options.node_type); !valid) {
    // The agent's own wrapping of the validation's text, inside the
    // start's.
    return std::unexpected(fmt::format("Agent start failed, {}", valid.error()));
  }
  StartValues values;
  auto cpu = Reserve("cpu-reserve", options.cpu_reserve, v1::ResourceKind::kCPU);
  if (!cpu) return std::unexpected(cpu.error());
  values.cpu_reserve = *cpu;
  auto memory = Reserve("mem-reserve", options.mem_reserve, v1::ResourceKind::kMemory);
  if (!memory) return std::unexpected(memory.error());
  values.mem_reserve = *memory;
  auto seconds = util::ParseDurationStringToSecondInt(options.clean_interval_time);
  if (!seconds) {
    return std::unexpected(fmt::format("parse clean-interval-time error, {}", seconds.error()));
  }
  values.clean_interval = std::chrono::seconds(*seconds);
  return values;
}

}  // namespace quellith::agent_app
