// The diagnostics listener on the loopback interface: what this process
// can tell about itself, for an operator on the node.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "util/httpserver/server.h"
#include "util/result/result.h"

namespace quellith::apiserver_app {

inline constexpr std::string_view kDiagnosticsAddress = "127.0.0.1:6060";

// Serves, for GET, as plain text:
//   /debug/pprof/          index of the pages, process id and uptime
//   /debug/pprof/status    the kernel's process status (/proc/self/status)
//   /debug/pprof/threads   every thread: id, name, state, user and system CPU time
//   /debug/pprof/limits    resource limits (/proc/self/limits)
//   /debug/pprof/fds       open file descriptors and what they refer to
//   /debug/pprof/cmdline   the command line, one argument per line
// Other paths and methods answer 404. One operator at a time is all this
// listener serves: 16 connections, 2 workers, headers 16 KiB, bodies
// 64 KiB, the listener's usual deadlines.
// Fails when the address cannot be bound.
Result<std::unique_ptr<httpserver::Server>> StartDiagnostics(std::string_view address);

}  // namespace quellith::apiserver_app
