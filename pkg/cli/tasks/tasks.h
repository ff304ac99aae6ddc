// The tasks commands of qlctl: list the tasks the scheduler placed as a
// table, describe one task. Each handler builds the client set of the home
// configuration (token checked by the server) before its request and
// returns its failure for the error exit.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/listing/listing.h"
#include "pkg/cli/output/list_flags.h"
#include "util/result/result.h"

namespace quellith::cli::tasks {

using listing::Environment;

struct ListOptions {
  std::string config;
  std::string host_ip;   // query key "host_ip"
  std::string job_name;  // "job_name"
  std::string status;    // "state"
  output::ListFilters filters;
};

struct DescribeOptions {
  std::string config;
  std::string name;
  std::string format = output::kDefaultFormat;
};

// The flags of each leaf (without --config), bound to its options.
std::vector<Flag> InitListFlags(ListOptions& options);
std::vector<Flag> InitDescribeFlags(DescribeOptions& options);

// tasks list: GET resources/tasks with the non-empty filters and the label
// filters; "No resources found" for an empty list, else the table.
Outcome ListTasks(const ListOptions& options, const Environment& env = {});

// tasks describe: without --name "exec task describe cli command failed,
// please input --name params or -h to help." before the configuration is
// read; else GET with name=<name>, "No resources found" when nothing
// matched, else the first task in --format.
Outcome DescribeTask(const DescribeOptions& options, const Environment& env = {});

// The tasks list reply of the data; `convert_failed` for data that is not an
// object, "Error unmarshaling tasks resources JSON to struct: <cause>" for an
// object that is no such reply.
Result<v1::ListTasksApiResponse> mapToStructUsingJSON(
    const v1::RawJson& data,
    std::string_view convert_failed = "tasks resources convert format failed.");

// The tasks table on `out`: Name, Status, HostIp, JobName, AGE, or with
// --output wide Name, Status, HostIp, JobName, CPU, MEM, Devices, AGE,
// Reason; "Labels" last when label filters were given. A bad labels item
// fails and prints nothing.
Outcome printTasks(const std::vector<v1::Task>& tasks, const output::ListFilters& filters,
                   const v1::Time& now, std::ostream& out);

}  // namespace quellith::cli::tasks
