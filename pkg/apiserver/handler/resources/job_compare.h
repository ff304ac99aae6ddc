// Whether a job changed, for the job update and the job sync.
//
// Structured fields are compared as the values the record codec reads from
// both texts, not as the texts themselves: the stored text and the posted
// one may come from different writers, and a quantity may arrive in another
// notation ("1Gi" and "1024Mi", "1" and "1000m") while its amount is the
// same. An absent or empty text counts as the empty value, and an empty list
// as no list. A text that cannot be read is compared as it is.
#pragma once

#include "pkg/api/v1/types.h"
#include "pkg/database/jobs/jobs.h"

namespace quellith::resources {

// The two rows have the same name, requests, restrictions, status, reason
// and schedule result, and the same value in any field the job and its row
// gain (see convert::JobRows). Models, tolerations, affinity, labels and
// version play no part.
bool isEqualOfJob(const database::DBJobInfo& posted, const database::DBJobInfo& stored);

// The job's requests and restrictions, and any `Spec` field the job and its
// row gain, equal those of the stored row (its model, tolerations, affinity
// and everything outside `Spec` play no part). A job that cannot be
// encoded differs.
bool isEqualOfJobSpec(const v1::Job& job, const database::DBJobInfo& stored);

}  // namespace quellith::resources
