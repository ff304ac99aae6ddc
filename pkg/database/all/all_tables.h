// The tables of the node's database, as a whole: the one list of them, the
// collections the registry opens for them, their creation at every start of
// the API server, and their emptying when the node starts a new networking
// or has its data cleared. A new table is one entry of that list.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::database {

// The collections of every table, in the order in which the registry opens
// their SQLite files (db::InitDB): networking-nodes, networking-actions,
// nodes, devices, jobs, tasks, actions, users, tokens, secrets, emails,
// triton_nodes.
std::span<const std::string_view> AllCollections();

// Creates (or brings to the record's shape) every table, in this order:
// networking actions, networking nodes, nodes, devices, jobs, tasks,
// resource actions, oauth secrets, oauth tokens, oauth users, alert
// e-mails, inference-server nodes. The first table that cannot be created
// stops the sequence and gives that table's creation failure text.
[[nodiscard]] Outcome CreateAllTables();

// Removes every row of every table for good, collection by collection, in
// the order of AllCollections. A table that does not exist yet counts as
// empty. Every collection is attempted; each failure gives one line ("clear
// networking_nodes failed, %s", "clear resources_nodes failed, %s", "clear
// oauth_users failed, %s", ...) and the call fails with the lines joined by
// a line break. Success is logged as "Delete all resources from db
// success.".
Outcome ClearAllTables();

}  // namespace quellith::database
