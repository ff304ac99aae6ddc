// JSON codec instantiations of the table rows (the store's and every other
// program's), and of the values their converters encode.
#include "pkg/api/v1/account_rows.h"
#include "pkg/api/v1/json_codec.h"
#include "pkg/api/v1/rows.h"

namespace v1 = quellith::v1;

QL_JSON_INSTANTIATE(v1::DBNodeInfo);
QL_JSON_INSTANTIATE(v1::DBNetworkingNode);
QL_JSON_INSTANTIATE(std::vector<v1::DBNetworkingNode>);
QL_JSON_INSTANTIATE(v1::DBNetworkingAction);
QL_JSON_INSTANTIATE(std::vector<v1::DBNetworkingAction>);
QL_JSON_INSTANTIATE(v1::DBJobInfo);
QL_JSON_INSTANTIATE(std::vector<v1::DBJobInfo>);
QL_JSON_INSTANTIATE(std::vector<v1::DBNodeInfo>);
QL_JSON_INSTANTIATE(v1::DBDeviceInfo);
QL_JSON_INSTANTIATE(std::vector<v1::DBDeviceInfo>);
QL_JSON_INSTANTIATE(v1::DBTask);
QL_JSON_INSTANTIATE(std::vector<v1::DBTask>);
QL_JSON_INSTANTIATE(v1::DBUser);
QL_JSON_INSTANTIATE(std::vector<v1::DBUser>);
QL_JSON_INSTANTIATE(v1::DBToken);
QL_JSON_INSTANTIATE(std::vector<v1::DBToken>);
QL_JSON_INSTANTIATE(v1::DBSecret);
QL_JSON_INSTANTIATE(std::vector<v1::DBSecret>);
QL_JSON_INSTANTIATE(v1::DBAlertEmail);
QL_JSON_INSTANTIATE(std::vector<v1::DBAlertEmail>);
QL_JSON_INSTANTIATE(std::vector<v1::DBResourceAction>);
QL_JSON_INSTANTIATE(v1::DBResourceAction);
QL_JSON_INSTANTIATE(std::optional<std::vector<std::string>>);
