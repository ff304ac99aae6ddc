// The two errors of the request utilities that callers act on by their kind,
// never by their text (a peer's message that happens to read "Retry again."
// is an ordinary error).
#pragma once

#include "util/result/result.h"

namespace quellith::router::common {

// "Retry again.": the task asks RetryWithErr for another attempt.
inline Error RetryAgain() { return Error("Retry again.", ErrorKind::kRetry); }

// "request time out.": the request's deadline ended before its work.
inline Error RequestTimeOut() { return Error("request time out.", ErrorKind::kTimeout); }

}  // namespace quellith::router::common
