#include "cmd/apiserver/app/diagnostics.h"

#include <dirent.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "util/common/duration.h"
#include "util/common/heartbeat.h"

namespace quellith::apiserver_app {
namespace {

constexpr std::string_view kPrefix = "/debug/pprof";

std::string ReadProcFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fmt::format("cannot read {}\n", path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Numeric entries of a /proc directory, in ascending order.
std::vector<long> NumericEntries(const std::string& dir) {
  std::vector<long> ids;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(d)) {
      char* end = nullptr;
      const long id = std::strtol(entry->d_name, &end, 10);
      if (end != entry->d_name && *end == '\0') ids.push_back(id);
    }
    closedir(d);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::string Index() {
  return fmt::format(
      "share-quellith-apiserver diagnostics\n"
      "pid: {1}\nuptime: {2}\n\n"
      "{0}/status   process status (memory, threads, signals) from /proc/self/status\n"
      "{0}/threads  every thread: id, name, state, user and system CPU time\n"
      "{0}/limits   resource limits\n"
      "{0}/fds      open file descriptors\n"
      "{0}/cmdline  command line\n",
      kPrefix, getpid(), util::DurationString(util::Uptime()));
}

std::string Threads() {
  const long ticks = sysconf(_SC_CLK_TCK) > 0 ? sysconf(_SC_CLK_TCK) : 100;
  std::string out = "tid\tstate\tuser\tsystem\tname\n";
  for (long tid : NumericEntries("/proc/self/task")) {
    const std::string stat = ReadProcFile(fmt::format("/proc/self/task/{}/stat", tid));
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    const std::string name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> rest;
    for (std::string field; fields >> field;) rest.push_back(field);
    // After the name: state is field 3 of the line, utime 14, stime 15.
    if (rest.size() < 13) continue;
    const auto cpu = [&](const std::string& value) {
      const long long count = std::strtoll(value.c_str(), nullptr, 10);
      return util::DurationString(std::chrono::milliseconds(count * 1000 / ticks));
    };
    out += fmt::format("{}\t{}\t{}\t{}\t{}\n", tid, rest[0], cpu(rest[11]), cpu(rest[12]), name);
  }
  return out;
}

std::string Fds() {
  std::string out;
  for (long fd : NumericEntries("/proc/self/fd")) {
    char target[4096];
    const std::string link = fmt::format("/proc/self/fd/{}", fd);
    const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    out += fmt::format("{}\t{}\n", fd, n > 0 ? std::string(target, static_cast<size_t>(n)) : "?");
  }
  return out;
}

std::string Cmdline() {
  std::string text = ReadProcFile("/proc/self/cmdline");
  std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

void Page(httpserver::Routes& routes, std::string_view path, std::string (*body)()) {
  routes.Handle("GET", std::string(path),
                [body](const httpserver::Request&, httpserver::Response& response) {
                  response.Set(200, body(), "text/plain; charset=utf-8");
                });
}

}  // namespace

Result<std::unique_ptr<httpserver::Server>> StartDiagnostics(std::string_view address) {
  httpserver::Routes routes;
  const std::string prefix(kPrefix);
  Page(routes, prefix, Index);
  Page(routes, prefix + "/", Index);
  Page(routes, prefix + "/status", [] { return ReadProcFile("/proc/self/status"); });
  Page(routes, prefix + "/threads", Threads);
  Page(routes, prefix + "/limits", [] { return ReadProcFile("/proc/self/limits"); });
  Page(routes, prefix + "/fds", Fds);
  Page(routes, prefix + "/cmdline", Cmdline);
  return httpserver::Server::Start(std::move(routes), address, "diagnostics",
                                   {.max_header_bytes = 16 * 1024,
                                    .max_body_bytes = 64 * 1024,
                                    .max_connections = 16,
                                    .workers = 2});
}

}  // namespace quellith::apiserver_app
