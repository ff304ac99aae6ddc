// What the job and action routes read from a request. Input: the URL query
// on the first line, the body after it. The query is read as a job listing,
// an action listing and (with the body) as the conditions of a job delete
// (the body also as the forwarding decision reads it);
// the body as a job create, update or update-status body and as an action
// create batch. Checks that listings keep only their own keys, that a
// delete passes only its own keys, that an accepted job has a name, the
// kind Job and both default requests, is accepted again from its own JSON,
// and stays the same job through its stored row; and
// that an accepted batch holds only node and job actions.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "cmd/apiserver/app/router/resources/actions/action_check.h"
#include "cmd/apiserver/app/router/resources/actions/action_params.h"
#include "cmd/apiserver/app/router/resources/jobs/job_request.h"
#include "fuzz/fuzz_check.h"
#include "pkg/api/v1/json.h"
#include "pkg/database/jobs/jobs.h"
#include "pkg/inside/jobs.h"
#include "pkg/inside/kinds.h"
#include "util/restful/url.h"

using namespace quellith;

namespace {

bool OneOf(std::string_view key, std::initializer_list<std::string_view> keys) {
  for (std::string_view known : keys) {
    if (key == known) return true;
  }
  return false;
}

void JobListing(const restful::QueryValues& query) {
  auto params = router::jobs::parseGetParams(query);
  if (!params) return;
  for (const auto& [key, values] : *params) {
    fuzz::Check(OneOf(key, {"labels", "name", "sync", "status", "schedule", "condition",
                            "deleted_at", "updated_at", "structured-data", "before_created_at",
                            "live", "limit", "offset"}),
                "a job listing keeps only its own keys", key);
    fuzz::Check(key == "labels" || values.size() == 1, "one value per plain key", key);
  }
  const db::Conditions table = router::jobs::TableConditions(*params);
  fuzz::Check(table.size() == params->size(), "every kept key reaches the table");
}

void ActionListing(const restful::QueryValues& query) {
  auto conditions = router::actions::parseGetParams(query);
  if (!conditions) return;
  for (const auto& [key, value] : *conditions) {
    fuzz::Check(OneOf(key, {"content", "kind", "name", "action", "synced", "field_path",
                            "resource_version", "limit", "condition"}),
                "an action listing keeps only its own keys", key);
  }
}

void JobDelete(const restful::QueryValues& query, std::string_view body) {
  // A server reads a delete's body itself to decide whether to forward it
  // to the leader (a "sync" list beginning with "true" stays local).
  using DeleteBody = std::map<std::string, std::vector<std::string>>;
  if (auto decided = v1::FromJson<DeleteBody>(body)) {
    const std::string once = v1::ToJson(*decided);
    auto back = v1::FromJson<DeleteBody>(once);
    fuzz::Check(back.has_value() && v1::ToJson(*back) == once, "a delete body reads back", once);
  }
  auto conditions = router::common::ConvertConditionsParams(query, body);
  if (!conditions || !router::jobs::checkDeleteParams(*conditions)) return;
  for (const auto& [key, values] : *conditions) {
    fuzz::Check(OneOf(key, {"name", "sync", "force-delete", "before_created_at"}),
                "a job delete passes only its own keys", key);
  }
}

void JobBody(std::string_view body) {
  auto job = router::jobs::decodeJob(body);
  if (!job) return;
  fuzz::Check(!job->ObjectMeta.Name.empty(), "an accepted job has a name");
  const auto kind = inside::ConvertKind2InternalKind(job->TypeMeta.Kind);
  fuzz::Check(kind.has_value() && *kind == "Job", "an accepted job is of kind Job",
              job->TypeMeta.Kind);
  fuzz::Check(job->Spec.Requests && job->Spec.Requests->CPU && job->Spec.Requests->Memory,
              "an accepted job has cpu and memory requests");
  // Its JSON is accepted again and is then a fixed point (the first
  // writing may replace invalid UTF-8 and write a binary amount that is no
  // multiple of 1024 in decimal).
  const std::string once = v1::ToJson(*job);
  auto again = router::jobs::decodeJob(once);
  fuzz::Check(again.has_value(), "an accepted job is accepted again",
              once + "\n" + fuzz::ErrorOf(again));
  const std::string twice = v1::ToJson(*again);
  auto third = router::jobs::decodeJob(twice);
  fuzz::Check(third.has_value() && v1::ToJson(*third) == twice, "an accepted job reads back",
              twice);

  // Stored and read back, and from then on the same job.
  auto row = inside::ConvertJob2DBResource(*job);
  fuzz::Check(row.has_value(), "an accepted job converts to its row", fuzz::ErrorOf(row));
  auto stored = inside::ConvertDBJob2JobObject(*row);
  fuzz::Check(stored.has_value(), "a stored job reads back", fuzz::ErrorOf(stored));
  auto row_again = inside::ConvertJob2DBResource(*stored);
  fuzz::Check(row_again.has_value(), "a stored job converts to its row", fuzz::ErrorOf(row_again));
  auto restored = inside::ConvertDBJob2JobObject(*row_again);
  fuzz::Check(restored.has_value() && *restored == *stored, "a stored job stays the same",
              v1::ToJson(*stored) + "\n" + (restored ? v1::ToJson(*restored) : restored.error().text()));
}

void ActionBatch(std::string_view body) {
  auto batch = router::actions::ReadActionBatch(body);
  if (!batch) return;
  for (const auto& action : batch->jobs) {
    fuzz::Check(action.Kind == "Job", "job actions are of kind Job", action.Kind);
  }
  for (const auto& [name, actions] : batch->nodes) {
    for (const auto& action : actions) {
      fuzz::Check(action.Kind == "Node" && action.Name == name,
                  "node actions are grouped by their node", action.Kind + " " + action.Name);
      (void)router::actions::checkActionContent(action);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [query_text, body] =
      fuzz::SplitFirstLine(std::string_view(reinterpret_cast<const char*>(data), size));
  const restful::QueryValues query = restful::ParseQuery(query_text);
  JobListing(query);
  ActionListing(query);
  JobDelete(query, body);
  JobBody(body);
  ActionBatch(body);
  return 0;
}
