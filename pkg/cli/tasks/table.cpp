// The tasks kind: how its listing reply reads and its table's columns.
#include "pkg/cli/tasks/tasks.h"

namespace quellith::cli::tasks {
namespace {

using output::Shown;
namespace cell = output::cell;
using Row = v1::Task;

constexpr output::Column<Row> kColumns[] = {
    {"Name", Shown::kAlways, cell::Name<Row>},
    {"Status", Shown::kAlways, cell::State<Row>},
    {"HostIp", Shown::kAlways, [](const Row& t, const v1::Time&) { return t.Status.HostIp; }},
    {"JobName", Shown::kAlways,
     [](const Row& t, const v1::Time&) { return t.Status.Owner ? t.Status.Owner->JobName : ""; }},
    {"CPU", Shown::kWide, cell::RequestedCpu<Row>},
    {"MEM", Shown::kWide, cell::RequestedMemory<Row>},
    {"Devices", Shown::kWide, cell::RequestedDevices<Row>},
    {"AGE", Shown::kAlways, cell::Age<Row>},
    {"Reason", Shown::kWide, cell::Reason<Row>},
};

constexpr listing::Kind<Row> kKind{
    .collection = "tasks",
    .noun = "task",
    .key = "name",
    .list_not_object = "tasks resources convert format failed.",
    .describe_not_object = "task resources convert format failed.",
    .unmarshal_failed = "Error unmarshaling tasks resources JSON to struct",
    .no_data_is_empty = false,
    .table = {.columns = kColumns, .labels = cell::Labels<Row>},
};

}  // namespace

const listing::Kind<v1::Task>& TaskKind() { return kKind; }

}  // namespace quellith::cli::tasks
