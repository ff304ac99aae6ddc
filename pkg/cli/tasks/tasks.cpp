// tasks list and describe.
#include "pkg/cli/tasks/tasks.h"

namespace quellith::cli::tasks {

std::vector<Flag> InitListFlags(ListOptions& o) {
  std::vector<Flag> flags = {
      {"host-ip", 'i', "list tasks resources Flags by host ip.", &o.host_ip},
      {"job-name", 'j', "list tasks resources Flags by job name.", &o.job_name},
      {"status", 's', "list tasks resources Flags by status.", &o.status},
      output::OutputFlag(o.filters, "list more infos of tasks resources, you can use -owide."),
  };
  for (auto& flag : output::LabelFlags(o.filters, "tasks")) flags.push_back(std::move(flag));
  return flags;
}

std::vector<Flag> InitDescribeFlags(DescribeOptions& o) {
  return {
      {"name", 'n', "task's name which will been described the details.", &o.name},
      output::FormatFlag(o.format,
                         "task output format of details, you can select yaml or json format."),
  };
}

Outcome ListTasks(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.host_ip.empty()) query.emplace("host_ip", options.host_ip);
  if (!options.job_name.empty()) query.emplace("job_name", options.job_name);
  if (!options.status.empty()) query.emplace("state", options.status);
  return listing::List(TaskKind(), options.config, std::move(query), options.filters, env);
}

Outcome DescribeTask(const DescribeOptions& options, const Environment& env) {
  return listing::Describe(TaskKind(), options.config, options.name, options.format, env);
}

}  // namespace quellith::cli::tasks
