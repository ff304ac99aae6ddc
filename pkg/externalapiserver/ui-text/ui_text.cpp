#include "pkg/externalapiserver/ui-text/ui_text.h"

#include <fmt/format.h>

#include <ctime>

#include "util/restful/url_params.h"

namespace quellith::uitext {
namespace {

std::string OffsetText(int offset_seconds) {
  const char sign = offset_seconds < 0 ? '-' : '+';
  const int minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return fmt::format("{}{:02}{:02}", sign, minutes / 60, minutes % 60);
}

std::string ZoneAbbreviation(const v1::Time& time) {
  if (time.offset_seconds() == 0) return "UTC";
  const std::time_t seconds = static_cast<std::time_t>(time.UnixSeconds());
  std::tm local{};
  if (localtime_r(&seconds, &local) != nullptr && local.tm_gmtoff == time.offset_seconds() &&
      local.tm_zone != nullptr && local.tm_zone[0] != '\0') {
    return local.tm_zone;
  }
  return OffsetText(time.offset_seconds());
}

}  // namespace

std::string TimeText(const v1::Time& time) {
  // RFC3339() gives "YYYY-MM-DDTHH:MM:SS[.f]" and the zone: the date and
  // clock part are taken as they are.
  std::string text = time.RFC3339();
  const size_t zone = text.find_first_of("Z+-", 19);
  std::string clock = text.substr(0, zone);
  clock[10] = ' ';
  return fmt::format("{} {} {}", clock, OffsetText(time.offset_seconds()), ZoneAbbreviation(time));
}

std::string NumberText(double value) {
  // The query values of the clients write numbers in this very form.
  return restful::ParamValue(value).Texts().front();
}

std::string PercentText(double value) { return fmt::format("{:.2f}%", value); }

}  // namespace quellith::uitext
