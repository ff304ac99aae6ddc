#include "pkg/externalapiserver/server-manager/systemd.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "pkg/externalapiserver/server-manager/run.h"
#include "util/log/log.h"

namespace quellith::servermanager {
namespace {

constexpr std::array<std::string_view, 5> kVerbs = {"start", "stop", "enable", "disable",
                                                    "restart"};
constexpr std::array<std::string_view, 5> kUnits = {kNetworkingUnit, kAgentUnit, kSchedulerUnit,
                                                    kApiServerUnit, kTritonServerUnit};

bool Listed(auto list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

std::string_view Trim(std::string_view text) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  const size_t first = text.find_first_not_of(kBlank);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

}  // namespace

SystemdCommands SystemdFromSettings(std::string systemctl, std::string sudo, uid_t euid) {
  SystemdCommands commands;
  commands.systemctl = std::move(systemctl);
  commands.sudo = euid == 0 ? std::string() : std::move(sudo);
  return commands;
}

std::vector<std::string> GenSystemdServiceNames(std::string_view kind) {
  std::vector<std::string> units{std::string(kNetworkingUnit), std::string(kAgentUnit),
                                 std::string(kSchedulerUnit)};
  if (kind == "all") units.emplace_back(kApiServerUnit);
  return units;
}

Result<std::string> ExecSystemdCommand(const SystemdCommands& commands, std::string_view action,
                                       std::string_view unit) {
  auto fail = [&](std::string_view cause) {
    return std::unexpected(fmt::format("{} {} service failed, error {}", action, unit, cause));
  };
  const bool property = action == kActiveState || action == kUnitFileState;
  if (!property && !Listed(kVerbs, action)) return fail("the action is not one of the allowed");
  if (!Listed(kUnits, unit)) return fail("the unit is not one of the system's");

  std::vector<std::string> argv;
  if (property) {
    argv = {commands.systemctl, "show", "-p", std::string(action), std::string(unit)};
  } else {
    if (!commands.sudo.empty()) argv.push_back(commands.sudo);
    argv.insert(argv.end(), {commands.systemctl, std::string(action), std::string(unit)});
  }
  auto run = RunProgram(argv, commands.limit);
  if (!run) return fail(run.error());
  if (!run->failure.empty()) return fail(run->failure);

  std::string_view out = Trim(run->output);
  if (property && out.size() > action.size() && out.starts_with(action) &&
      out[action.size()] == '=') {
    out.remove_prefix(action.size() + 1);
  }
  if (log::V(5)) log::Info("Exec {} {} service success.", action, unit);
  return std::string(out);
}

Result<bool> IsServiceActive(const SystemdCommands& commands, std::string_view unit) {
  auto state = ExecSystemdCommand(commands, kActiveState, unit);
  if (!state) return ErrorOf(state);
  return *state == "active";
}

Result<bool> IsServiceEnable(const SystemdCommands& commands, std::string_view unit) {
  auto state = ExecSystemdCommand(commands, kUnitFileState, unit);
  if (!state) return ErrorOf(state);
  return *state == "enabled";
}

Result<bool> IsCloseServices(const SystemdCommands& commands) {
  for (const auto& unit : GenSystemdServiceNames("")) {
    auto active = IsServiceActive(commands, unit);
    if (!active) return ErrorOf(active);
    auto enabled = IsServiceEnable(commands, unit);
    if (!enabled) return ErrorOf(enabled);
    if (!*active && !*enabled) return true;
  }
  return false;
}

Outcome ExecSystemdServices(const SystemdCommands& commands, std::string_view action,
                            const std::vector<std::string>& units) {
  const std::string names = fmt::format("{}", fmt::join(units, ","));
  log::Info("it will exec {} [{}] services.", action, names);
  for (const auto& unit : units) {
    auto done = ExecSystemdCommand(commands, action, unit);
    if (!done) return ErrorOf(done);
  }
  log::Info("it {} [{}] services success.", action, names);
  return {};
}

}  // namespace quellith::servermanager
