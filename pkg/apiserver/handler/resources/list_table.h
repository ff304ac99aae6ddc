// The one listing of the node, device, job and task tables, which each
// service's Get answers: the rows the conditions select, as the rows
// themselves or as the API records made from them, and for the whole table
// the listing kept in the service's ListCache. What differs between the
// tables (their cache name, whether "structured-data" may ask for rows, how
// rows become records) is stated once per table in list_table.cpp.
#pragma once

#include "pkg/apiserver/handler/resources/service.h"
#include "util/db/conditions.h"

namespace quellith::resources {

class ListCache;

// The listing of L (NodesListing, DevicesListing, JobsListing or
// TasksListing) over the rows `conditions` select: raw rows with `sync` (for
// nodes and jobs also when AsksForRawRows(conditions)), else the records of
// the rows in their order. Without conditions the listing comes from
// `cache`, and is kept there when read. Errors of the table and of the
// converter unchanged; one bad row fails the records but not the raw rows.
template <class L>
ListingResult<L> ListTable(ListCache& cache, bool sync, const db::Conditions& conditions);

}  // namespace quellith::resources
