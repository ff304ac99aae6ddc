// The driver of systemctl: one run per call, only fixed verbs on the fixed
// units, by argument vector and bounded in time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "util/result/result.h"

namespace quellith::servermanager {

inline constexpr std::string_view kNetworkingUnit = "share-quellith-networking";
inline constexpr std::string_view kAgentUnit = "share-quellith-agent";
inline constexpr std::string_view kSchedulerUnit = "share-quellith-scheduler";
inline constexpr std::string_view kApiServerUnit = "share-quellith-apiserver";
// The node's inference model server.
inline constexpr std::string_view kTritonServerUnit = "tritonserver.service";

// The two property reads; every other action is a systemctl verb.
inline constexpr std::string_view kActiveState = "ActiveState";
inline constexpr std::string_view kUnitFileState = "UnitFileState";

inline constexpr std::chrono::milliseconds kSystemdLimit{20000};

// How systemctl is run. Built once at start-up (SystemdFromSettings).
struct SystemdCommands {
  std::string systemctl = "/usr/bin/systemctl";
  // Put before systemctl for the verbs that change a unit; empty runs
  // systemctl directly.
  std::string sudo = "/usr/bin/sudo";
  // Each run ends when this passes; tests shorten it.
  std::chrono::milliseconds limit = kSystemdLimit;
};

// The commands of the configuration's platform block for a process with the
// effective user `euid`: root needs no sudo.
SystemdCommands SystemdFromSettings(std::string systemctl, std::string sudo, uid_t euid);

// "all": the four units, the API server's last; anything else: the three
// daemons (networking, agent, scheduler).
std::vector<std::string> GenSystemdServiceNames(std::string_view kind);

// One systemctl run. "ActiveState" and "UnitFileState" run
// `systemctl show -p <action> <unit>` without sudo and return the value
// alone ("active" from "ActiveState=active"); the verbs start, stop,
// enable, disable and restart run `sudo systemctl <verb> <unit>` and return
// the trimmed output. Only the four units and the model server's unit are
// accepted. Fails with "<action> <unit> service failed, error <cause>":
// an action or unit outside the lists (nothing is started), a start
// failure, a non-zero exit status or the time limit. The run's output is
// never part of the error.
Result<std::string> ExecSystemdCommand(const SystemdCommands& commands, std::string_view action,
                                       std::string_view unit);

// ActiveState is "active" / UnitFileState is "enabled"; a failed run is the
// error.
Result<bool> IsServiceActive(const SystemdCommands& commands, std::string_view unit);
Result<bool> IsServiceEnable(const SystemdCommands& commands, std::string_view unit);

// True when the services count as closed: some daemon unit (networking,
// agent, scheduler, tested in that order) is neither active nor enabled.
// The first failed read is the error. The API server's unit is not tested.
Result<bool> IsCloseServices(const SystemdCommands& commands);

// Runs the action on each unit in order, stopping at the first failure
// (later units are not touched). Logs "it will exec <action> [<units>]
// services." before and "it <action> [<units>] services success." after.
Outcome ExecSystemdServices(const SystemdCommands& commands, std::string_view action,
                            const std::vector<std::string>& units);

}  // namespace quellith::servermanager
