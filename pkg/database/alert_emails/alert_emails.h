// Table alert_emails (collection "emails"): the alert e-mail settings of the
// networking, at most one row. The row is declared once for every program
// in pkg/api/v1/account_rows.h; this package adds its table.
//
// The operations work on "the row": the first row by id, soft-deleted or
// not. A write onto a soft-deleted row revives it (its deletion time is
// cleared) rather than answering success while storing nothing.
#pragma once

#include <vector>

#include "pkg/api/v1/account_rows.h"
#include "util/db/conditions.h"
#include "util/db/table.h"
#include "util/result/result.h"

namespace quellith::database {

using DBAlertEmail = v1::DBAlertEmail;

// The alert e-mail table: the shared table rules, with the one row's own
// writes, sync, deletion and listing. ClearTable fails with "clear
// alert_email from database failed, %s".
class AlertEmailTable : public db::Table<DBAlertEmail> {
 public:
  using db::Table<DBAlertEmail>::Table;

  // No row: inserts the record. Otherwise writes its set fields onto the row
  // (the record takes its id), reviving it when it was soft-deleted.
  Outcome CreateOrUpdate(DBAlertEmail& row) const;
  // Adopts settings sent by another server; `merge` is true on the leader.
  // The record is marked synced. No row: inserts it. A soft-deleted row, or
  // merge false: writes the record's set fields onto the row (reviving it).
  // Merge true onto a synced row: the stored settings stay, their receiver
  // lists united with the incoming ones (v1::MegreTwoEmails). Merge true
  // onto a row not yet synced: the incoming record is dropped and the row
  // only marked synced. A receiver list that is not a JSON list of texts
  // fails the sync.
  Outcome Sync(DBAlertEmail& row, bool merge) const;
  // Soft-deletes the row (one already deleted stays as it is), or with
  // force removes it for good. No row: success.
  Outcome Delete(bool force) const;
  // The row, when it matches "is_sync" (a truth value) and "deleted_at" (only
  // a soft-deleted row); other keys are ignored. At most one row.
  Result<std::vector<DBAlertEmail>> Get(const db::Conditions& conditions) const;
};

const AlertEmailTable& AlertEmails();

}  // namespace quellith::database
