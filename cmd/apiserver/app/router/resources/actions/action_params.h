// The action listing's conditions from the URL query.
#pragma once

#include <expected>
#include <string>

#include "util/db/conditions.h"
#include "util/restful/url.h"
#include "util/result/result.h"

namespace quellith::router::actions {

// "content" keeps all its values; "kind", "name", "action", "synced",
// "field_path", "resource_version", "limit" and "condition" their first;
// "sync" is accepted and dropped. Any other key ("labels" too: actions carry
// no labels to search) fails with "Unsupport params %s=%s" (the key, its
// values in brackets).
Result<db::Conditions> parseGetParams(const restful::QueryValues& query);

}  // namespace quellith::router::actions
