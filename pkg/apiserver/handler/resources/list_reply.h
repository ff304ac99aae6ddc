// The two shapes of a listing: the raw table rows, and the structured list
// of API objects.
#pragma once

#include <string>
#include <vector>

#include "pkg/api/v1/json.h"
#include "pkg/api/v1/types.h"
#include "pkg/apiserver/handler/resources/service.h"
#include "util/db/conditions.h"

namespace quellith::resources {

// The raw-rows reply of `rows` (an empty list gives "[]").
template <class Row>
ListReply RawRowsReply(const std::vector<Row>& rows) {
  return ListReply{.raw_rows = true, .json = v1::ToJson(rows)};
}

// Whether the node or job listing asks for raw rows by its conditions:
// "structured-data" is the text "false" (also as the one text of a list,
// the form a route builds for a single query value) or the truth value
// false. Any other value, "False" included, keeps the structured list.
bool AsksForRawRows(const db::Conditions& conditions);

// The structured list replies. Nodes, jobs and tasks answer "list" null when
// there are no items; devices answer an empty array.
ListReply NodesListReply(const std::vector<v1::NodeResource>& items);
ListReply DevicesListReply(const std::vector<v1::Device>& items);
ListReply JobsListReply(const std::vector<v1::Job>& items);
ListReply TasksListReply(const std::vector<v1::Task>& items);

}  // namespace quellith::resources
