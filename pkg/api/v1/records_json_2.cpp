// JSON codec instantiations for the records and value types of this
// package, part 2 of 3. The work is spread over several files so that a
// build on several cores compiles them side by side; records_*.cpp together
// list every type once.
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/types.h"

namespace v1 = quellith::v1;

QL_JSON_INSTANTIATE(v1::UserForm);
QL_JSON_INSTANTIATE(v1::UserInfo);
QL_JSON_INSTANTIATE(v1::NetworkingNode);
QL_JSON_INSTANTIATE(v1::Networking);
QL_JSON_INSTANTIATE(v1::Node);
QL_JSON_INSTANTIATE(v1::NodeCommon);
QL_JSON_INSTANTIATE(v1::ResourceAction);
QL_JSON_INSTANTIATE(v1::AlertEmail);
QL_JSON_INSTANTIATE(v1::TritonNode);
QL_JSON_INSTANTIATE(v1::Database);
QL_JSON_INSTANTIATE(v1::ListNodesApiResponse);
QL_JSON_INSTANTIATE(v1::ListDevicesApiResponse);
QL_JSON_INSTANTIATE(v1::ListJobsApiResponse);
QL_JSON_INSTANTIATE(v1::ListTasksApiResponse);
QL_JSON_INSTANTIATE(std::string);
