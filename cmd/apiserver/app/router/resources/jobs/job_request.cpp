#include "cmd/apiserver/app/router/resources/jobs/job_request.h"

#include <fmt/format.h>

#include <array>
#include <string_view>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/quantity.h"
#include "pkg/api/v1/settings.h"
#include "pkg/api/v1/validation.h"
#include "pkg/inside/kinds.h"

namespace quellith::router::jobs {
namespace {

constexpr std::string_view kDefaultCPU = "100m";
constexpr std::string_view kDefaultMemory = "200Mi";

// The listing keys that take their first value.
constexpr std::array<std::string_view, 12> kSingleValueKeys = {
    "name",       "sync",       "status",          "schedule",          "condition",
    "deleted_at", "updated_at", "structured-data", "before_created_at", "live",
    "limit",      "offset",
};

bool IsSingleValueKey(std::string_view key) {
  for (std::string_view known : kSingleValueKeys) {
    if (key == known) return true;
  }
  return false;
}

}  // namespace

Result<common::ConditionsParams> parseGetParams(const restful::QueryValues& query) {
  common::ConditionsParams params;
  for (const auto& [key, values] : query) {
    if (key == "user-name") continue;  // accepted and ignored; it proves nothing
    if (key == "labels") {
      params[key] = values;
    } else if (IsSingleValueKey(key)) {
      if (!values.empty()) params[key] = {values.front()};
    } else {
      return std::unexpected(db::UnsupportedParam(key, values));
    }
  }
  return params;
}

db::Conditions TableConditions(const common::ConditionsParams& params) {
  db::Conditions conditions;
  for (const auto& [key, values] : params) {
    if (key == "labels") {
      conditions.emplace(key, values);
    } else if (!values.empty()) {
      conditions.emplace(key, values.front());
    }
  }
  return conditions;
}

Outcome checkDeleteParams(const common::ConditionsParams& params) {
  for (const auto& [key, values] : params) {
    if (key != "name" && key != "sync" && key != "force-delete" && key != "before_created_at") {
      return std::unexpected(db::UnsupportedParam(key, values));
    }
  }
  return {};
}

Outcome setDefaultRequest(v1::Job& job) {
  auto cpu = v1::Quantity::Parse(kDefaultCPU);
  if (!cpu) {
    return std::unexpected(fmt::format("set job's cpu default value failed, {}", cpu.error()));
  }
  auto memory = v1::Quantity::Parse(kDefaultMemory);
  if (!memory) {
    return std::unexpected(
        fmt::format("set job's memory default value failed, {}", memory.error()));
  }
  auto& requests = job.Spec.Requests;
  if (!requests) {
    requests = v1::ResourceSets{.CPU = *cpu, .Memory = *memory};
    return {};
  }
  if (!requests->CPU) requests->CPU = *cpu;
  if (!requests->Memory) requests->Memory = *memory;
  return {};
}

Outcome validateJob(v1::Job& job) {
  auto kind = inside::ConvertKind2InternalKind(job.TypeMeta.Kind);
  if (!kind) return std::unexpected(fmt::format("validate job kind error, {}", kind.error()));
  if (*kind != "Job") {
    return std::unexpected(std::string("validate job kind error, kind must input Job."));
  }
  if (job.ObjectMeta.Name.empty()) {
    return std::unexpected(std::string("validate job name error, name is nil."));
  }
  if (auto names = v1::ValidateJobNames(job); !names) {
    return std::unexpected(fmt::format("validate job's names error, {}", names.error()));
  }
  if (!job.Spec.Affinity.empty()) {
    auto affinity = v1::ValidationNodeAffinity(job.Spec.Affinity);
    if (!affinity) {
      return std::unexpected(
          fmt::format("validate job's node affinity error, {}", affinity.error()));
    }
  }
  if (job.Spec.Requests) {
    auto amounts = v1::ValidateRequestAmounts(*job.Spec.Requests);
    if (!amounts) {
      return std::unexpected(fmt::format("validate job's requests error, {}", amounts.error()));
    }
  }
  return setDefaultRequest(job);
}

Result<v1::Job> decodeJob(std::string_view body) {
  auto job = v1::FromJson<v1::Job>(body);
  if (!job) return std::unexpected(fmt::format("parse json error {}", job.error()));
  auto valid = validateJob(*job);
  if (!valid) return std::unexpected(fmt::format("validate input job error {}", valid.error()));
  return job;
}

void setRedirectNodeLabel(v1::Job& job, const std::string& local_ip) {
  // A job forwarded to the leader keeps the label of the server that took
  // it from the user.
  job.ObjectMeta.Labels.try_emplace(v1::LabelRedirectNodeIP(), local_ip);
}

}  // namespace quellith::router::jobs
