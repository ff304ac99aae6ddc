// The tasks commands of qlctl: list the tasks the scheduler placed as a
// table, describe one task. Each handler builds the client set of the home
// configuration (token checked by the server) before its request and
// returns its failure for the error exit.
#pragma once

#include <string>
#include <vector>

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

// The tasks kind for the generic list and describe: its reply texts
// ("tasks resources convert format failed." for data that is no object in
// list, "task resources convert format failed." in describe, "Error
// unmarshaling tasks resources JSON to struct: <cause>" for an object that
// is no such reply) and its table: Name, Status, HostIp, JobName, AGE, or
// with --output wide Name, Status, HostIp, JobName, CPU, MEM, Devices, AGE,
// Reason; "Labels" last when label filters were given.
const listing::Kind<v1::Task>& TaskKind();

}  // namespace quellith::cli::tasks
