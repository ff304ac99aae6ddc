// The rows the leader synchronisation moves between API servers, with every
// key the sync routes send. Users, tokens, secrets and alert settings carry
// the store's bookkeeping keys ("ID", "CreatedAt", "UpdatedAt",
// "DeletedAt"); node, device and task rows have none on the wire.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "pkg/api/v1/account_rows.h"
#include "pkg/api/v1/rows.h"
#include "util/result/result.h"

namespace quellith::manager::sync {

// The rows are the store's own declarations (pkg/api/v1): every column the
// store keeps travels through the sync, and a row read from one server and
// posted to another keeps all its fields.
using v1::DBAlertEmail;
using v1::DBDeviceInfo;
using v1::DBNodeInfo;
using v1::DBSecret;
using v1::DBTask;
using v1::DBToken;
using v1::DBUser;

// The rows of one record type: nothing, or a list of that type's rows.
using Rows = std::variant<std::monostate, std::vector<v1::DBJobInfo>, std::vector<DBNodeInfo>,
                          std::vector<DBTask>, std::vector<DBUser>, std::vector<DBAlertEmail>,
                          std::vector<DBToken>, std::vector<DBDeviceInfo>, std::vector<DBSecret>>;

// Record type name to its non-empty rows.
using NodeResources = std::map<std::string, Rows>;

// Number of rows held (0 for nothing).
size_t RowCount(const Rows& rows);

// The JSON list of the rows ("[]" for nothing), by the record codec.
std::string RowsJson(const Rows& rows);
// The rows as JSON lists of at most `max_rows` rows each (at least one), in
// their order; nothing gives one "[]".
std::vector<std::string> RowsJsonChunks(const Rows& rows, size_t max_rows);

// A digest of each row's JSON, in order: equal rows give equal digests.
std::vector<uint64_t> RowDigests(const Rows& rows);
// The rows at `indexes` (ascending), in order; none gives nothing.
Rows RowsAt(const Rows& rows, const std::vector<size_t>& indexes);

// Decodes `text` as a JSON list of the rows of `rsType` ("jobs", "nodes",
// "tasks", "users", "emails", "tokens", "devices" or "secrets"). "[]" and
// "null" give nothing; another type gives nothing. Fails with the decoder's
// error text.
Result<Rows> convertStringToStructObject(const std::string& rsType, const std::string& text);

}  // namespace quellith::manager::sync
