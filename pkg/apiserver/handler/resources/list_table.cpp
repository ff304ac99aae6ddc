#include "pkg/apiserver/handler/resources/list_table.h"

#include <memory>
#include <string_view>
#include <vector>

#include "pkg/apiserver/handler/resources/list_cache.h"
#include "pkg/apiserver/handler/resources/list_reply.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/tasks/tasks.h"
#include "pkg/inside/devices.h"
#include "pkg/inside/jobs.h"
#include "pkg/inside/nodes.h"
#include "pkg/inside/tasks.h"
#include "util/result/result.h"

namespace quellith::resources {
namespace {

// The records of rows that convert one by one; the first failure fails all.
template <class L, Result<typename L::Item> (*Convert)(const typename L::Row&)>
Result<std::vector<typename L::Item>> EachRow(const std::vector<typename L::Row>& rows) {
  std::vector<typename L::Item> items;
  items.reserve(rows.size());
  for (const auto& row : rows) {
    auto item = Convert(row);
    if (!item) return ErrorOf(item);
    items.push_back(std::move(*item));
  }
  return items;
}

// What one listed table is.
template <class L>
struct Table {
  std::string_view name;  // its collection in the ListCache
  bool structured_data;   // whether "structured-data=false" asks it for raw rows
  Result<std::vector<typename L::Item>> (*items)(const std::vector<typename L::Row>&);
  Result<std::vector<typename L::Row>> (*read)(const db::Conditions&);  // the table's Get
};

// The listed tables; ListTable refuses, when built, a listing without its entry.
template <class L>
constexpr Table<L> kTable{};
template <>
constexpr Table<NodesListing> kTable<NodesListing>{
    "nodes", true, EachRow<NodesListing, inside::ConvertDBNode2NodeObject>,
    [](const db::Conditions& conditions) { return database::Nodes().Get(conditions); }};
// Rows without a UUID are no devices: the converter leaves them out.
template <>
constexpr Table<DevicesListing> kTable<DevicesListing>{
    "devices", false, inside::ConvertDBDevice2Device,
    [](const db::Conditions& conditions) { return database::Devices().Get(conditions); }};
template <>
constexpr Table<JobsListing> kTable<JobsListing>{
    "jobs", true, EachRow<JobsListing, inside::ConvertDBJob2JobObject>,
    [](const db::Conditions& conditions) { return database::Jobs().Get(conditions); }};
template <>
constexpr Table<TasksListing> kTable<TasksListing>{
    "tasks", false, inside::ConvertDBTasks2Tasks,
    [](const db::Conditions& conditions) { return database::Tasks().Get(conditions); }};

// Reads the rows the conditions select and makes the listing of them.
template <class L>
ListingResult<L> Read(bool raw_rows, const db::Conditions& conditions) {
  auto rows = kTable<L>.read(conditions);
  if (!rows) return ErrorOf(rows);
  auto listing = std::make_shared<L>();
  if (raw_rows) {
    listing->raw_rows = true;
    listing->rows = std::move(*rows);
    return listing;
  }
  auto items = kTable<L>.items(*rows);
  if (!items) return ErrorOf(items);
  listing->items = std::move(*items);
  return listing;
}

}  // namespace

template <class L>
ListingResult<L> ListTable(ListCache& cache, bool sync, const db::Conditions& conditions) {
  static_assert(kTable<L>.items != nullptr, "a listing of a table without its kTable");
  const bool raw_rows = sync || (kTable<L>.structured_data && AsksForRawRows(conditions));
  if (!conditions.empty()) return Read<L>(raw_rows, conditions);
  const auto shape = raw_rows ? ListCache::Shape::kRawRows : ListCache::Shape::kStructured;
  return cache.Get<L>(kTable<L>.name, shape, [&] { return Read<L>(raw_rows, conditions); });
}

template ListingResult<NodesListing> ListTable<NodesListing>(ListCache&, bool,
                                                             const db::Conditions&);
template ListingResult<DevicesListing> ListTable<DevicesListing>(ListCache&, bool,
                                                                 const db::Conditions&);
template ListingResult<JobsListing> ListTable<JobsListing>(ListCache&, bool, const db::Conditions&);
template ListingResult<TasksListing> ListTable<TasksListing>(ListCache&, bool,
                                                             const db::Conditions&);

}  // namespace quellith::resources
