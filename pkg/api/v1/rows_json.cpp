// JSON codec instantiations of the table rows that programs outside the API
// server read and write, and of the values their converters encode.
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/rows.h"

namespace v1 = quellith::v1;

QL_JSON_INSTANTIATE(v1::DBNodeInfo);
QL_JSON_INSTANTIATE(v1::DBNetworkingNode);
QL_JSON_INSTANTIATE(v1::DBJobInfo);
QL_JSON_INSTANTIATE(std::vector<v1::DBJobInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::DBNodeInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::DBDeviceInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::DBTask>);
QL_JSON_INSTANTIATE(std::vector<v1::DBResourceAction>);
QL_JSON_INSTANTIATE(v1::DBResourceAction);
QL_JSON_INSTANTIATE(std::optional<std::vector<std::string>>);
