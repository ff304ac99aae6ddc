// The jobs commands of qlctl: create from flags or from YAML files, delete
// by names, describe one job, list jobs as a table. Each handler builds the
// client set of the home configuration (token checked by the server) before
// its first request and returns its failure for the error exit.
#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/raw_json.h"
#include "pkg/api/v1/types.h"
#include "pkg/cli/flags/flags.h"
#include "pkg/cli/listing/listing.h"
#include "pkg/cli/output/list_flags.h"
#include "util/result/result.h"

namespace quellith::cli::jobs {

using listing::Environment;

struct CreateOptions {
  std::string config;
  std::string file_path;
  std::string name;
  std::string cpu = "100m";
  std::string mem = "200Mi";
  std::string device_type;
  std::string device_factory;
  std::string device_core = "100m";
  std::string device_mem = "200Mi";
  std::vector<std::string> conditions;
  std::vector<std::string> tolerations;
  std::vector<std::string> affinity;
  std::string model_name;
};

struct DeleteOptions {
  std::string config;
  std::vector<std::string> names;
};

struct DescribeOptions {
  std::string config;
  std::string name;
  std::string format = output::kDefaultFormat;
};

struct ListOptions {
  std::string config;
  std::string name;
  std::string status;
  output::ListFilters filters;
};

// The flags of each leaf (without --config), bound to its options.
std::vector<Flag> InitCreateFlags(CreateOptions& options);
std::vector<Flag> InitDeleteFlags(DeleteOptions& options);
std::vector<Flag> InitDetailFlags(DescribeOptions& options);
std::vector<Flag> InitListFlags(ListOptions& options);

// jobs create. With --file-path (which wins over every job flag): builds the
// client set, reads every job file (LoadYamlData; each document a Job
// through its JSON form) before creating any job ("parse data from yaml
// failed, file <path>: <cause>"), drops the "status" a file carries (the server sets a
// new job's state), and posts the jobs in file-name order, printing "create
// job=<name> success by cli command." after each; the first refused job ends
// the command with "create job=<name> failed, <cause>", leaving the jobs
// before it and trying none after it. With --name only: builds the job from
// the flags (MakeJobResources) before reading the configuration, then posts
// it. With neither: "exec create job command failed, please input params
// --help.".
Outcome CreateJobs(const CreateOptions& options, const Environment& env = {});

// jobs delete: looks each name up (GET jobs with name=<name>), then POSTs
// jobs/delete with {"name": [the names found, in order]} and prints "delete
// jobs=<those names joined by ,> success by cli command.". Names that match
// no job fail the command after that: "delete jobs failed, no job is named
// <names joined by \", \", control characters escaped>.". Without names:
// "exec job delete cli command failed, please input --help params.".
Outcome DeleteJobs(const DeleteOptions& options, const Environment& env = {});

// jobs describe: GET jobs with name=<name>; "No resources found" when no job
// matched, else the first job in --format (PrintOutputDetails). Without a
// name: "exec job describe cli command failed, please input --name params or
// -h to help.".
Outcome DescribeJob(const DescribeOptions& options, const Environment& env = {});

// jobs list: GET jobs with name, status and the label filters; "No
// resources found" for an empty list, else the table of JobKind.
Outcome ListJobs(const ListOptions& options, const Environment& env = {});

// ---- the pieces of the handlers

// The job the create flags describe: kind "Job", the name, cpu and memory
// requests, one device request when --device-type is given, one restriction
// from --conditions when it has entries, affinity, tolerations and the model.
// Fails with "parse input params --<flag> failed, <cause>" for a quantity
// (cpu, mem, device-core, device-mem) and ParseParamsSliceToMap's text.
Result<v1::Job> MakeJobResources(const CreateOptions& options);

// "key=value" entries as a map, a later key replacing an earlier one; key
// and value may be empty. An entry without exactly one "=" fails with
// "parse input params --<flag> failed, please intput format like:
// --<flag>=\"k1=v1,k2=v2\" .".
Result<v1::Labels> ParseParamsSliceToMap(const std::vector<std::string>& entries,
                                         const std::string& flag);

// The jobs of a structured list reply's data: none for absent or null data
// or a null list; "jobs resources convert format failed." for data that is
// not an object; "Error unmarshaling jobs resources JSON to struct: <cause>"
// for an object that is no job list.
Result<std::vector<v1::Job>> MapToStructUsingJSON(const v1::RawJson& data);

// "taskName/ip" per placement, joined by ",".
std::string PrintScheduleInfo(const std::vector<v1::ScheduleInfo>& placements);

// The jobs kind for the generic list and describe: its reply texts (as
// MapToStructUsingJSON) and its table: Name, Status, ScheduleResult, AGE,
// or with --output wide Name, Status, ScheduleResult, CPU, MEM, Devices,
// AGE, Reason; "Labels" last when label filters were given.
const listing::Kind<v1::Job>& JobKind();

}  // namespace quellith::cli::jobs
