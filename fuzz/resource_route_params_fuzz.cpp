// The query of a node, device or task list and the conditions of their
// deletes: the first line picks the kind (n, d or t), the rest is read as a
// URL query for the list and as a JSON body for the delete. What passes
// holds only keys the kind accepts, with valid IPs, and never the ignored
// user name; a delete that passes never carries "sync" or "force-delete"
// on to the service.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/resources/delete_keys.h"
#include "cmd/apiserver/app/router/resources/list_params.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/validation.h"
#include "util/restful/url.h"

using namespace quellith;
using resourceroutes::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [head, rest] =
      fuzz::SplitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
  const Kind kind = head == "n" ? Kind::kNodes : head == "d" ? Kind::kDevices : Kind::kTasks;

  const restful::QueryValues query = restful::ParseQuery(rest);
  if (auto params = resourceroutes::ParseGetParams(kind, query)) {
    fuzz::Check(!params->conditions.contains("user-name"), "user-name is left out");
    for (const auto& [key, values] : params->conditions) {
      fuzz::Check(query.contains(key), "no key is made up", key);
      fuzz::Check(key == "labels" || values.size() == 1, "one value per plain key", key);
      if (key == "ip" || key == "host_ip") {
        fuzz::Check(v1::ValidationIP(values.front()).has_value(), "IPs are valid", values.front());
      }
    }
    const auto sync = params->conditions.find("sync");
    fuzz::Check(
        params->sync == (sync != params->conditions.end() && sync->second.front() == "true"),
        "the sync flag follows the first value");
    (void)resourceroutes::TableConditions(params->conditions);
  }

  auto conditions = router::common::ConvertConditionsParams({}, rest);
  if (!conditions) return 0;
  if (auto request = resourceroutes::CheckDeleteKeys(kind, *conditions)) {
    const std::set<std::string> allowed = kind == Kind::kNodes ? std::set<std::string>{"ip"}
                                          : kind == Kind::kDevices
                                              ? std::set<std::string>{"ip", "uuid"}
                                              : std::set<std::string>{"name"};
    for (const auto& [key, values] : request->params) {
      fuzz::Check(allowed.contains(key), "only the kind's delete keys reach the service", key);
      if (key != "ip") continue;
      for (const std::string& ip : values) {
        fuzz::Check(v1::ValidationIP(ip).has_value(), "delete IPs are valid", ip);
      }
    }
  }
  return 0;
}
