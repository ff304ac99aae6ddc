#include "pkg/apiserver/handler/resources/job_compare.h"

#include "pkg/inside/convert/job_object.h"
#include "pkg/inside/jobs.h"

namespace quellith::resources {

bool isEqualOfJob(const database::DBJobInfo& posted, const database::DBJobInfo& stored) {
  return convert::SameRows<convert::JobRows>(posted, stored);
}

bool isEqualOfJobSpec(const v1::Job& job, const database::DBJobInfo& stored) {
  auto posted = inside::ConvertJob2DBResource(job);
  return posted && convert::SameRows<convert::JobRows>(*posted, stored, "spec");
}

}  // namespace quellith::resources
