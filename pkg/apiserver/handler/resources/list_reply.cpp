#include "pkg/apiserver/handler/resources/list_reply.h"

#include <variant>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/json.h"
#include "pkg/database/actions/actions.h"
#include "pkg/database/devices/devices.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/database/nodes/nodes.h"
#include "pkg/database/tasks/tasks.h"

namespace quellith::resources {
namespace {

// An empty list of the kinds whose listing has always answered null.
constexpr const char* kNullList = R"({"numbers":0,"list":null})";

template <class Item>
std::string StructuredText(const std::vector<Item>& items, bool null_when_empty) {
  if (items.empty() && null_when_empty) return kNullList;
  v1::ListResponse<Item> reply;
  reply.Nums = static_cast<int>(items.size());
  reply.List = items;
  return v1::ToJson(reply);
}

template <class Row>
std::string RawRowsText(const std::vector<Row>& rows) {
  return v1::ToJson(v1::ToJson(rows));
}

template <class Row, class Item>
std::shared_ptr<const std::string> Encoded(const Listing<Row, Item>& listing,
                                           bool null_when_empty) {
  return listing.encoded.Get([&] {
    return listing.raw_rows ? RawRowsText(listing.rows)
                            : StructuredText(listing.items, null_when_empty);
  });
}

}  // namespace

std::shared_ptr<const std::string> EncodedOnce::Get(
    const std::function<std::string()>& encode) const {
  {
    std::lock_guard lock(mu_);
    if (kept_) return kept_;
  }
  auto text = std::make_shared<const std::string>(encode());
  if (text->size() <= kMaxKeptBytes) {
    std::lock_guard lock(mu_);
    if (!kept_) kept_ = text;
    return kept_;
  }
  return text;
}

int64_t NewResourceVersion() { return v1::Time::Now().UnixMillis(); }

bool AsksForRawRows(const db::Conditions& conditions) {
  auto it = conditions.find("structured-data");
  if (it == conditions.end()) return false;
  const db::CondValue& value = it->second;
  if (const auto* text = std::get_if<std::string>(&value)) return *text == "false";
  if (const auto* flag = std::get_if<bool>(&value)) return !*flag;
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) {
    return list->size() == 1 && list->front() == "false";
  }
  return false;
}

std::shared_ptr<const std::string> ListingData(const NodesListing& listing) {
  return Encoded(listing, true);
}
std::shared_ptr<const std::string> ListingData(const DevicesListing& listing) {
  return Encoded(listing, false);
}
std::shared_ptr<const std::string> ListingData(const JobsListing& listing) {
  return Encoded(listing, true);
}
std::shared_ptr<const std::string> ListingData(const TasksListing& listing) {
  return Encoded(listing, true);
}

v1::RawJson ActionRowsData(const std::vector<database::DBResourceAction>& rows) {
  return v1::RawJson{RawRowsText(rows)};
}

}  // namespace quellith::resources
