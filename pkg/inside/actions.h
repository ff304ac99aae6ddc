// Resource actions between their API form (v1::ResourceAction) and their
// table row (DBResourceAction).
#pragma once

#include <expected>
#include <string>

#include "pkg/api/v1/types.h"
#include "pkg/database/actions/actions.h"
#include "util/result/result.h"

namespace quellith::inside {

// The row of a new, unsynced action; version, id and times are left to the
// caller and the store. Action, Kind, Name and FieldPath are always present;
// the content is absent when the action has none (or null), the text itself
// when it is a JSON string, else its canonical JSON text. Fails with
// "convert action content to string error, %s" when the content is not JSON.
Result<database::DBResourceAction> ConvertAction2DBAction(const v1::ResourceAction& action);

// The action of a stored row. The stored content is read back as JSON when
// it is JSON (null giving no content) and as a JSON string otherwise. A text
// content that itself reads as JSON (the text "5", "true" or "{}") therefore
// comes back as that JSON value, since the stored text does not say which it
// was. Never fails.
v1::ResourceAction ConvertDBAction2Action(const database::DBResourceAction& row);

}  // namespace quellith::inside
