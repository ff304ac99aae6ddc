// The union of two alert e-mail settings' receiver lists: one rule for the
// store's merging sync and for the leader that gathers the members' rows.
#pragma once

#include "pkg/api/v1/account_rows.h"
#include "util/result/result.h"

namespace quellith::v1 {

// The stored record with its receiver and copy lists united with the
// incoming ones: stored entries first, then incoming ones, each address
// once (first occurrence wins). A side whose list is absent gives the other
// side's text; every other field is the stored record's. Fails with the
// converter's error ("convert string to lists error, %s") when a list text
// is not a JSON list of texts.
Result<DBAlertEmail> MegreTwoEmails(const DBAlertEmail& stored, const DBAlertEmail& incoming);

}  // namespace quellith::v1
