// The reply's "data" of a listing, encoded once per listing (see
// listing.h): the routes answer it; the services never encode.
#pragma once

#include <vector>

#include "pkg/api/v1/raw_json.h"
#include "pkg/apiserver/handler/resources/service.h"
#include "util/db/conditions.h"

namespace quellith::resources {

// Whether the node or job listing asks for raw rows by its conditions:
// "structured-data" is the text "false" (also as the one text of a list,
// the form a route builds for a single query value) or the truth value
// false. Any other value, "False" included, keeps the structured list.
bool AsksForRawRows(const db::Conditions& conditions);

// Raw rows: the JSON array of the table rows under the rows' own keys,
// carried as a JSON string (clients decode it twice; no rows give "[]").
// Records: the list object {"numbers": n, "list": [...]}; nodes, jobs and
// tasks answer "list" null when there are none, devices an empty array.
v1::RawJson ListingData(const NodesListing& listing);
v1::RawJson ListingData(const DevicesListing& listing);
v1::RawJson ListingData(const JobsListing& listing);
v1::RawJson ListingData(const TasksListing& listing);

// The resource actions' rows, carried as raw rows are.
v1::RawJson ActionRowsData(const std::vector<database::DBResourceAction>& rows);

}  // namespace quellith::resources
