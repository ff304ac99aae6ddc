// The jobs kind: how its listing reply reads and its table's columns.
#include "pkg/cli/jobs/jobs.h"

namespace quellith::cli::jobs {
namespace {

using output::Shown;
namespace cell = output::cell;
using Row = v1::Job;

constexpr output::Column<Row> kColumns[] = {
    {"Name", Shown::kAlways, cell::Name<Row>},
    {"Status", Shown::kAlways, cell::State<Row>},
    {"ScheduleResult", Shown::kAlways,
     [](const Row& j, const v1::Time&) { return PrintScheduleInfo(j.Status.ScheduleResult); }},
    {"CPU", Shown::kWide, cell::RequestedCpu<Row>},
    {"MEM", Shown::kWide, cell::RequestedMemory<Row>},
    {"Devices", Shown::kWide, cell::RequestedDevices<Row>},
    {"AGE", Shown::kAlways, cell::Age<Row>},
    {"Reason", Shown::kWide, cell::Reason<Row>},
};

constexpr listing::Kind<Row> kKind{
    .collection = "jobs",
    .noun = "job",
    .key = "name",
    .list_not_object = "jobs resources convert format failed.",
    .describe_not_object = "jobs resources convert format failed.",
    .unmarshal_failed = "Error unmarshaling jobs resources JSON to struct",
    // The jobs route answers no data when nothing matched.
    .no_data_is_empty = true,
    .table = {.columns = kColumns, .labels = cell::Labels<Row>},
};

}  // namespace

std::string PrintScheduleInfo(const std::vector<v1::ScheduleInfo>& placements) {
  std::string out;
  for (const auto& placement : placements) {
    if (!out.empty()) out += ',';
    out += placement.TaskName + "/" + placement.IP;
  }
  return out;
}

const listing::Kind<v1::Job>& JobKind() { return kKind; }

Result<std::vector<v1::Job>> MapToStructUsingJSON(const v1::RawJson& data) {
  return listing::ReadRecords(kKind, data, kKind.list_not_object);
}

}  // namespace quellith::cli::jobs
