// JSON codec instantiations for the records and value types of this
// package, part 1 of 3. The work is spread over several files so that a
// build on several cores compiles them side by side; records_*.cpp together
// list every type once.
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"

namespace v1 = quellith::v1;

QL_JSON_INSTANTIATE(v1::TypeMeta);
QL_JSON_INSTANTIATE(v1::ObjectMeta);
QL_JSON_INSTANTIATE(v1::Timestamp);
QL_JSON_INSTANTIATE(v1::DeviceInfo);
QL_JSON_INSTANTIATE(v1::ResourceSets);
QL_JSON_INSTANTIATE(v1::ResourcesUtil);
QL_JSON_INSTANTIATE(v1::NodeResource);
QL_JSON_INSTANTIATE(v1::Device);
QL_JSON_INSTANTIATE(v1::Restriction);
QL_JSON_INSTANTIATE(v1::ScheduleInfo);
QL_JSON_INSTANTIATE(v1::Job);
QL_JSON_INSTANTIATE(v1::Owner);
QL_JSON_INSTANTIATE(v1::Task);
QL_JSON_INSTANTIATE(v1::Token);
