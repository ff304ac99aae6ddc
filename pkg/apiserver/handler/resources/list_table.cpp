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
template <class Item, class Row, class Convert>
Result<std::vector<Item>> EachRow(const std::vector<Row>& rows, Convert convert) {
  std::vector<Item> items;
  items.reserve(rows.size());
  for (const Row& row : rows) {
    auto item = convert(row);
    if (!item) return ErrorOf(item);
    items.push_back(std::move(*item));
  }
  return items;
}

// What one listed table is: `kName`, its collection in the ListCache;
// `kStructuredData`, whether "structured-data=false" asks it for raw rows;
// Items(), the records of its rows.
template <class L>
struct Table;

template <>
struct Table<NodesListing> {
  static constexpr std::string_view kName = "nodes";
  static constexpr bool kStructuredData = true;
  static Result<std::vector<v1::NodeResource>> Items(
      const std::vector<database::DBNodeInfo>& rows) {
    return EachRow<v1::NodeResource>(
        rows, [](const database::DBNodeInfo& row) { return inside::ConvertDBNode2NodeObject(row); });
  }
};

template <>
struct Table<DevicesListing> {
  static constexpr std::string_view kName = "devices";
  static constexpr bool kStructuredData = false;
  static Result<std::vector<v1::Device>> Items(const std::vector<database::DBDeviceInfo>& rows) {
    // Rows without a UUID are no devices: the converter leaves them out.
    return inside::ConvertDBDevice2Device(rows);
  }
};

template <>
struct Table<JobsListing> {
  static constexpr std::string_view kName = "jobs";
  static constexpr bool kStructuredData = true;
  static Result<std::vector<v1::Job>> Items(const std::vector<database::DBJobInfo>& rows) {
    return EachRow<v1::Job>(
        rows, [](const database::DBJobInfo& row) { return inside::ConvertDBJob2JobObject(row); });
  }
};

template <>
struct Table<TasksListing> {
  static constexpr std::string_view kName = "tasks";
  static constexpr bool kStructuredData = false;
  static Result<std::vector<v1::Task>> Items(const std::vector<database::DBTask>& rows) {
    return inside::ConvertDBTasks2Tasks(rows);
  }
};

// Reads the rows the conditions select and makes the listing of them.
template <class L>
ListingResult<L> Read(bool raw_rows, const db::Conditions& conditions) {
  auto rows = L::Row::Get(conditions);
  if (!rows) return ErrorOf(rows);
  auto listing = std::make_shared<L>();
  if (raw_rows) {
    listing->raw_rows = true;
    listing->rows = std::move(*rows);
    return listing;
  }
  auto items = Table<L>::Items(*rows);
  if (!items) return ErrorOf(items);
  listing->items = std::move(*items);
  return listing;
}

}  // namespace

template <class L>
ListingResult<L> ListTable(ListCache& cache, bool sync, const db::Conditions& conditions) {
  const bool raw_rows = sync || (Table<L>::kStructuredData && AsksForRawRows(conditions));
  if (!conditions.empty()) return Read<L>(raw_rows, conditions);
  const auto shape = raw_rows ? ListCache::Shape::kRawRows : ListCache::Shape::kStructured;
  return cache.Get<L>(Table<L>::kName, shape, [&] { return Read<L>(raw_rows, conditions); });
}

template ListingResult<NodesListing> ListTable<NodesListing>(ListCache&, bool,
                                                             const db::Conditions&);
template ListingResult<DevicesListing> ListTable<DevicesListing>(ListCache&, bool,
                                                                 const db::Conditions&);
template ListingResult<JobsListing> ListTable<JobsListing>(ListCache&, bool,
                                                           const db::Conditions&);
template ListingResult<TasksListing> ListTable<TasksListing>(ListCache&, bool,
                                                             const db::Conditions&);

}  // namespace quellith::resources
