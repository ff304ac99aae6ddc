// The reply's "data" of a listing, encoded once per listing (see
// listing.h): the routes answer it; the services never encode.
#pragma once

#include <memory>
#include <string>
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
// The text is the listing's kept one, shared (never null): a reply sends it
// as it is.
std::shared_ptr<const std::string> ListingData(const NodesListing& listing);
std::shared_ptr<const std::string> ListingData(const DevicesListing& listing);
std::shared_ptr<const std::string> ListingData(const JobsListing& listing);
std::shared_ptr<const std::string> ListingData(const TasksListing& listing);

// The resource actions' rows, carried as raw rows are.
v1::RawJson ActionRowsData(const std::vector<database::DBResourceAction>& rows);

}  // namespace quellith::resources
