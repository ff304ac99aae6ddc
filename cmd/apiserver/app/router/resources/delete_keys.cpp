#include "cmd/apiserver/app/router/resources/delete_keys.h"

#include <fmt/format.h>

#include "pkg/api/v1/validation.h"

namespace quellith::resourceroutes {
namespace {

bool Accepted(Kind kind, const std::string& key) {
  switch (kind) {
    case Kind::kNodes:
      return key == "ip";
    case Kind::kDevices:
      return key == "ip" || key == "uuid";
    case Kind::kTasks:
      // The task table deletes by name only; "ip" is refused here, before
      // any row is touched, rather than part-way through by the service.
      return key == "name";
  }
  return false;
}

}  // namespace

Result<DeleteRequest> CheckDeleteKeys(Kind kind,
                                      const router::common::ConditionsParams& conditions) {
  DeleteRequest request;
  for (const auto& [key, values] : conditions) {
    if (key == "force-delete") {
      request.force = !values.empty() && values.front() == "true";
      continue;
    }
    if (!Accepted(kind, key)) return std::unexpected(handler::UnsupportedDeleteParam(key, values));
    if (key == "ip") {
      for (const std::string& ip : values) {
        if (auto valid = v1::ValidationIP(ip); !valid) {
          return std::unexpected(
              fmt::format("validation params ip={} error, {}", ip, valid.error()));
        }
      }
    }
    request.params.emplace(key, values);
  }
  return request;
}

}  // namespace quellith::resourceroutes
