// The short texts of the list tables: ages, device summaries, the empty-list
// line.
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/datetime.h"
#include "pkg/api/v1/types.h"

namespace quellith::cli::output {

// What a list command prints instead of a table when nothing matched.
inline constexpr const char* kNoResourcesFound = "No resources found";

// The age of `point` at `now`, in whole seconds (truncated): "1d5h" or "1d",
// "2h30m" or "3h", "5m" (minutes without seconds), "42s". A point in the
// future gives the time until it. Any pair of times works, the zero time
// included.
std::string ConvertDetailedTimeAgo(const v1::Time& point, const v1::Time& now = v1::Time::Now());

// "type/factory/core/deviceMemory" per device, quantities in their canonical
// text and an absent one as "<nil>", joined by ","; "" for no devices.
std::string PrintDevicesInfo(const std::vector<v1::DeviceInfo>& devices);

// The AGE cell of a record's timestamp: the age of its creation time at
// `now`, empty without one.
std::string AgeCell(const std::optional<v1::Timestamp>& timestamp, const v1::Time& now);

// The text of an optional quantity: canonical, or "<nil>" when absent.
std::string QuantityText(const std::optional<v1::Quantity>& quantity);

}  // namespace quellith::cli::output
