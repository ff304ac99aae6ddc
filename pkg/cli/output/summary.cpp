#include "pkg/cli/output/summary.h"

#include <fmt/format.h>

namespace quellith::cli::output {

std::string ConvertDetailedTimeAgo(const v1::Time& point, const v1::Time& now) {
  // Both instants lie within years 1 to 9999, so whole seconds never
  // overflow; the nanoseconds only decide the truncation.
  const v1::Time& later = now < point ? point : now;
  const v1::Time& earlier = now < point ? now : point;
  int64_t s = later.UnixSeconds() - earlier.UnixSeconds();
  if (later.SubsecondNanos() < earlier.SubsecondNanos()) --s;  // short of s by a fraction
  const int64_t days = s / 86400;
  const int64_t hours = s / 3600 - 24 * days;
  const int64_t minutes = s / 60 - 60 * (s / 3600);
  const int64_t seconds = s % 60;
  if (days > 0) return hours > 0 ? fmt::format("{}d{}h", days, hours) : fmt::format("{}d", days);
  if (hours > 0) {
    return minutes > 0 ? fmt::format("{}h{}m", hours, minutes) : fmt::format("{}h", hours);
  }
  if (minutes > 0) return fmt::format("{}m", minutes);
  return fmt::format("{}s", seconds);
}

std::string AgeCell(const std::optional<v1::Timestamp>& timestamp, const v1::Time& now) {
  if (!timestamp || !timestamp->CreatedTime) return {};
  return ConvertDetailedTimeAgo(*timestamp->CreatedTime, now);
}

std::string QuantityText(const std::optional<v1::Quantity>& quantity) {
  return quantity ? quantity->String() : "<nil>";
}

std::string PrintDevicesInfo(const std::vector<v1::DeviceInfo>& devices) {
  std::string out;
  for (const auto& device : devices) {
    if (!out.empty()) out += ',';
    out += fmt::format("{}/{}/{}/{}", device.Type, device.Factory, QuantityText(device.Core),
                       QuantityText(device.DeviceMemory));
  }
  return out;
}

}  // namespace quellith::cli::output
