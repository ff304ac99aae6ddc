#include "pkg/apiserver/handler/resources/job_compare.h"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/api/v1/converters.h"
#include "util/result/result.h"

namespace quellith::resources {
namespace {

// The value a stored text holds: the empty value for an absent or empty
// text, the text itself (as the error) when it cannot be read.
template <class T, class Reader>
Result<T> ValueOf(const std::optional<std::string>& text, Reader read) {
  if (!text || text->empty()) return T{};
  auto value = read(*text);
  if (!value) return std::unexpected(*text);
  return std::move(*value);
}

template <class T>
bool Same(const Result<T>& a, const Result<T>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a.has_value() ? *a == *b : a.error().text() == b.error();
}

Result<v1::ResourceSets> Requests(const std::optional<std::string>& text) {
  return ValueOf<v1::ResourceSets>(
      text, [](std::string_view t) { return v1::ConvertString2Resource(t); });
}

Result<std::vector<v1::Restriction>> Restrictions(const std::optional<std::string>& text) {
  return ValueOf<std::vector<v1::Restriction>>(
      text, [](std::string_view t) { return v1::ConvertString2Restriction(t); });
}

Result<std::vector<v1::ScheduleInfo>> Schedule(const std::optional<std::string>& text) {
  return ValueOf<std::vector<v1::ScheduleInfo>>(
      text, [](std::string_view t) { return v1::ConvertString2ScheduleInfoList(t); });
}

}  // namespace

bool isEqualOfJob(const database::DBJobInfo& posted, const database::DBJobInfo& stored) {
  return posted.Name == stored.Name && posted.Status.value_or("") == stored.Status.value_or("") &&
         posted.Reason.value_or("") == stored.Reason.value_or("") &&
         Same(Requests(posted.Requests), Requests(stored.Requests)) &&
         Same(Restrictions(posted.Restrictions), Restrictions(stored.Restrictions)) &&
         Same(Schedule(posted.ScheduleResult), Schedule(stored.ScheduleResult));
}

bool isEqualOfJobSpec(const v1::Job& job, const database::DBJobInfo& stored) {
  const Result<v1::ResourceSets> requests = job.Spec.Requests.value_or(v1::ResourceSets{});
  const Result<std::vector<v1::Restriction>> restrictions = job.Spec.Restrictions;
  return Same(requests, Requests(stored.Requests)) &&
         Same(restrictions, Restrictions(stored.Restrictions));
}

}  // namespace quellith::resources
