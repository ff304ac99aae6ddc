#include "pkg/cli/tasks/tasks.h"

#include <ostream>

#include "pkg/cli/output/details.h"
#include "pkg/cli/output/labels.h"
#include "pkg/cli/output/summary.h"
#include "pkg/cli/output/table.h"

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

Result<v1::ListTasksApiResponse> mapToStructUsingJSON(const v1::RawJson& data,
                                                      std::string_view convert_failed) {
  return listing::ReadListReply<v1::Task>(data, convert_failed,
                                          "Error unmarshaling tasks resources JSON to struct");
}

Outcome ListTasks(const ListOptions& options, const Environment& env) {
  clientset::Conditions query;
  if (!options.host_ip.empty()) query.emplace("host_ip", options.host_ip);
  if (!options.job_name.empty()) query.emplace("job_name", options.job_name);
  if (!options.status.empty()) query.emplace("state", options.status);
  output::AddLabelConditions(options.filters, query);
  auto data = listing::FetchCollection(options.config, "tasks", query, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data);
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return printTasks(reply->List, options.filters, listing::Now(env), listing::Out(env));
}

Outcome DescribeTask(const DescribeOptions& options, const Environment& env) {
  if (options.name.empty()) {
    return std::unexpected(
        "exec task describe cli command failed, please input --name params or -h to help.");
  }
  auto data = listing::FetchCollection(options.config, "tasks", {{"name", options.name}}, env);
  if (!data) return ErrorOf(data);
  auto reply = mapToStructUsingJSON(*data, "task resources convert format failed.");
  if (!reply) return ErrorOf(reply);
  if (reply->List.empty()) {
    listing::Out(env) << output::kNoResourcesFound << "\n";
    return {};
  }
  return output::PrintRecordDetails(options.format, reply->List.front(), listing::Out(env));
}

Outcome printTasks(const std::vector<v1::Task>& tasks, const output::ListFilters& filters,
                   const v1::Time& now, std::ostream& out) {
  const bool wide = output::Wide(filters);
  const auto& items = output::LabelItems(filters);
  std::vector<std::string> header = {"Name", "Status", "HostIp", "JobName"};
  if (wide) {
    header.insert(header.end(), {"CPU", "MEM", "Devices", "AGE", "Reason"});
  } else {
    header.push_back("AGE");
  }
  if (!items.empty()) header.push_back("Labels");
  output::TableWriter table;
  table.Cells(header);
  for (const auto& task : tasks) {
    const auto& status = task.Status;
    std::vector<std::string> row = {task.ObjectMeta.Name, status.State, status.HostIp,
                                    status.Owner ? status.Owner->JobName : ""};
    const std::string age = listing::AgeCell(status.Timestamp, now);
    if (wide) {
      const auto& requests = task.Spec.Requests;
      row.push_back(requests ? output::QuantityText(requests->CPU) : "");
      row.push_back(requests ? output::QuantityText(requests->Memory) : "");
      row.push_back(requests ? output::PrintDevicesInfo(requests->Devices) : "");
      row.push_back(age);
      row.push_back(status.Reason);
    } else {
      row.push_back(age);
    }
    auto labels = output::PrintExistLables(items, task.ObjectMeta.Labels);
    if (!labels) return ErrorOf(labels);
    if (*labels) row.push_back(**labels);
    table.Cells(row);
  }
  table.Flush(out);
  return {};
}

}  // namespace quellith::cli::tasks
