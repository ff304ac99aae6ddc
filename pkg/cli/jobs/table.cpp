// The jobs table.
#include "pkg/cli/output/table.h"
#include "pkg/cli/jobs/jobs.h"
#include "pkg/cli/output/labels.h"
#include "pkg/cli/output/summary.h"

namespace quellith::cli::jobs {

std::string PrintScheduleInfo(const std::vector<v1::ScheduleInfo>& placements) {
  std::string out;
  for (const auto& placement : placements) {
    if (!out.empty()) out += ',';
    out += placement.TaskName + "/" + placement.IP;
  }
  return out;
}

Outcome PrintJobs(const std::vector<v1::Job>& jobs, const output::ListFilters& filters,
                  const v1::Time& now, std::ostream& out) {
  const bool wide = output::Wide(filters);
  const auto& items = output::LabelItems(filters);
  std::vector<std::string> header = {"Name", "Status", "ScheduleResult"};
  if (wide) {
    header.insert(header.end(), {"CPU", "MEM", "Devices", "AGE", "Reason"});
  } else {
    header.push_back("AGE");
  }
  if (!items.empty()) header.push_back("Labels");
  output::TableWriter table;
  table.Cells(header);
  for (const auto& job : jobs) {
    const auto& status = job.Status;
    std::string age;
    if (status.Timestamp && status.Timestamp->CreatedTime) {
      age = output::ConvertDetailedTimeAgo(*status.Timestamp->CreatedTime, now);
    }
    std::vector<std::string> row = {job.ObjectMeta.Name, status.State,
                                    PrintScheduleInfo(status.ScheduleResult)};
    if (wide) {
      const auto& requests = job.Spec.Requests;
      row.push_back(requests ? output::QuantityText(requests->CPU) : "");
      row.push_back(requests ? output::QuantityText(requests->Memory) : "");
      row.push_back(requests ? output::PrintDevicesInfo(requests->Devices) : "");
      row.push_back(age);
      row.push_back(status.Reason);
    } else {
      row.push_back(age);
    }
    auto labels = output::PrintExistLables(items, job.ObjectMeta.Labels);
    if (!labels) return ErrorOf(labels);
    if (*labels) row.push_back(**labels);
    table.Cells(row);
  }
  table.Flush(out);
  return {};
}

}  // namespace quellith::cli::jobs
