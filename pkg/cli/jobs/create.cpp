#include <fmt/format.h>

#include "pkg/cli/homeconfig/loader.h"
#include "pkg/cli/jobs/jobs.h"
#include "pkg/cli/output/yaml_input.h"
#include "util/restful/client.h"

namespace quellith::cli::jobs {
namespace {

Result<v1::Quantity> ParseQuantity(const std::string& text, const char* flag) {
  auto parsed = v1::Quantity::Parse(text);
  if (!parsed)
    return std::unexpected(fmt::format("parse input params --{} failed, {}", flag, parsed.error()));
  return *parsed;
}

Outcome Post(const homeconfig::HomeClientset& home, const v1::Job& job) {
  return home.set.Resources("jobs", home.token).Create(restful::JsonBody(job));
}

void PrintCreated(const v1::Job& job, const Environment& env) {
  listing::Out(env) << "create job=" << job.ObjectMeta.Name << " success by cli command.\n";
}

// Every job file read and decoded before any job is created.
Result<std::vector<v1::Job>> GetDatasFromYaml(const std::string& path) {
  auto files = output::LoadYamlFiles(path);
  if (!files) return ErrorOf(files);
  std::vector<v1::Job> jobs;
  for (const auto& file : *files) {
    auto job = output::ReadYamlRecord<v1::Job>(file.bytes);
    // A directory holds many files: the decoder's line and column need the
    // file they belong to.
    if (!job) {
      return std::unexpected(
          fmt::format("parse data from yaml failed, file {}: {}", file.path, job.error()));
    }
    // A copy of a described job carries its old state and placement; the
    // server would keep them and the new job would never be scheduled.
    job->Status = {};
    jobs.push_back(std::move(*job));
  }
  return jobs;
}

Outcome CreateJobByFile(const CreateOptions& options, const Environment& env) {
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto jobs = GetDatasFromYaml(options.file_path);
  if (!jobs) return ErrorOf(jobs);
  for (const auto& job : *jobs) {
    auto created = Post(*home, job);
    if (!created) {
      return std::unexpected(
          fmt::format("create job={} failed, {}", job.ObjectMeta.Name, created.error()));
    }
    PrintCreated(job, env);
  }
  return {};
}

Outcome CreateJobByCommand(const CreateOptions& options, const Environment& env) {
  auto job = MakeJobResources(options);
  if (!job) return ErrorOf(job);
  auto home = homeconfig::NewClientset(options.config);
  if (!home) return ErrorOf(home);
  auto created = Post(*home, *job);
  if (!created) return created;
  PrintCreated(*job, env);
  return {};
}

}  // namespace

Result<v1::Labels> ParseParamsSliceToMap(const std::vector<std::string>& entries,
                                         const std::string& flag) {
  v1::Labels map;
  for (const auto& entry : entries) {
    const size_t at = entry.find('=');
    if (at == std::string::npos || entry.find('=', at + 1) != std::string::npos) {
      return std::unexpected(fmt::format(
          "parse input params --{0} failed, please intput format like: --{0}=\"k1=v1,k2=v2\" .",
          flag));
    }
    map.insert_or_assign(entry.substr(0, at), entry.substr(at + 1));
  }
  return map;
}

Result<v1::Job> MakeJobResources(const CreateOptions& options) {
  v1::Job job;
  job.TypeMeta.Kind = "Job";
  job.ObjectMeta.Name = options.name;
  v1::ResourceSets requests;
  auto cpu = ParseQuantity(options.cpu, "cpu");
  if (!cpu) return ErrorOf(cpu);
  auto mem = ParseQuantity(options.mem, "mem");
  if (!mem) return ErrorOf(mem);
  requests.CPU = *cpu;
  requests.Memory = *mem;
  if (!options.device_type.empty()) {
    auto core = ParseQuantity(options.device_core, "device-core");
    if (!core) return ErrorOf(core);
    auto device_mem = ParseQuantity(options.device_mem, "device-mem");
    if (!device_mem) return ErrorOf(device_mem);
    requests.Devices.push_back({.Type = options.device_type,
                                .Factory = options.device_factory,
                                .Core = *core,
                                .DeviceMemory = *device_mem});
  }
  job.Spec.Requests = std::move(requests);
  if (!options.conditions.empty()) {
    auto conditions = ParseParamsSliceToMap(options.conditions, "conditions");
    if (!conditions) return ErrorOf(conditions);
    job.Spec.Restrictions.push_back({.Conditions = std::move(*conditions)});
  }
  auto affinity = ParseParamsSliceToMap(options.affinity, "affinity");
  if (!affinity) return ErrorOf(affinity);
  job.Spec.Affinity = std::move(*affinity);
  auto tolerations = ParseParamsSliceToMap(options.tolerations, "tolerations");
  if (!tolerations) return ErrorOf(tolerations);
  job.Spec.Tolerations = std::move(*tolerations);
  job.Spec.Model = options.model_name;
  return job;
}

Outcome CreateJobs(const CreateOptions& options, const Environment& env) {
  if (!options.file_path.empty()) return CreateJobByFile(options, env);
  if (!options.name.empty()) return CreateJobByCommand(options, env);
  return std::unexpected("exec create job command failed, please input params --help.");
}

}  // namespace quellith::cli::jobs
