// Reading and completing the requests of the job routes: the listing's and
// the delete's conditions, and the job a create or update brings.
#pragma once

#include <expected>
#include <string>

#include "cmd/apiserver/app/router/common/conditions.h"
#include "pkg/api/v1/types.h"
#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::jobs {

// The listing's conditions from the URL query: "labels" keeps all its
// values, "user-name" is dropped, "name", "sync", "status", "schedule",
// "condition", "deleted_at", "updated_at", "structured-data",
// "before_created_at", "live", "limit" and "offset" keep their first value. Any other key fails
// with "Unsupport params %s=%s" (the key, its values in brackets).
Result<common::ConditionsParams> parseGetParams(const restful::QueryValues& query);

// The listing's conditions as the job table takes them: "labels" a list,
// every other key its one text.
db::Conditions TableConditions(const common::ConditionsParams& params);

// Refuses any delete key outside "name", "sync", "force-delete" and
// "before_created_at" with "Unsupport params %s=%s".
Outcome checkDeleteParams(const common::ConditionsParams& params);

// Fills absent requests: cpu "100m" and memory "200Mi"; storage and devices
// stay as they are. Never fails for these constant amounts.
Outcome setDefaultRequest(v1::Job& job);

// Checks, in this order, the kind (one the system knows: "validate job kind
// error, %s"; and a job kind: "validate job kind error, kind must input
// Job."), the name ("validate job name error, name is nil."), the names it
// brings (v1::ValidateJobNames: "validate job's names error, %s"), the affinity
// keys ("validate job's node affinity error, %s"), the request amounts
// (none negative: "validate job's requests error, %s" naming the field),
// then sets the default requests.
Outcome validateJob(v1::Job& job);

// The job of a create, update or update-status body, validated: "parse json
// error %s", or "validate input job error %s" around validateJob's text.
Result<v1::Job> decodeJob(std::string_view body);

// Marks the job with the server that first accepted it: the label
// "scheduling.<domain>/redirect-node-ip" set to `local_ip`, unless the job
// carries that label already.
void setRedirectNodeLabel(v1::Job& job, const std::string& local_ip);

}  // namespace quellith::router::jobs
