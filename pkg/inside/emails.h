// Alert e-mail settings between their API form (v1::AlertEmail) and their
// table row (DBAlertEmail).
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "pkg/api/v1/types.h"
#include "pkg/database/alert_emails/alert_emails.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of settings about to be stored: id 0; the server, or the default
// mail server (v1::DefaultMailServer) when it names none; the port, or 465
// when it is 0; sender and credential always present; the receiver and copy
// lists as JSON texts (an absent or empty copy list and an absent receiver
// list give the text null); `is_sync` always present. Fails with the list
// encoder's message.
Result<database::DBAlertEmail> ConvertEmailToDBEmail(const v1::AlertEmail& mail, bool is_sync);
// No settings give no row and no error.
Result<std::optional<database::DBAlertEmail>> ConvertEmailToDBEmail(const v1::AlertEmail* mail,
                                                                    bool is_sync);

// The settings of a stored row: server, port, sender and credential when
// present; the receiver and copy lists read from their JSON texts when
// present (the text null gives no list). The sync flag is not carried. A list
// text that cannot be read (the empty text included) fails with the list
// reader's message.
Result<v1::AlertEmail> ConvertDBEmail2Email(const database::DBAlertEmail& row);
// No row gives no settings and no error.
Result<std::optional<v1::AlertEmail>> ConvertDBEmail2Email(const database::DBAlertEmail* row);

}  // namespace quellith::inside
