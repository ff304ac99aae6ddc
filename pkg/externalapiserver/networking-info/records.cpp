#include "pkg/externalapiserver/networking-info/records.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::networkinginfo::CreateResult);
QL_JSON_INSTANTIATE(quellith::networkinginfo::NetworkingInfo);
QL_JSON_INSTANTIATE(quellith::networkinginfo::UINetworkingNode);
QL_JSON_INSTANTIATE(std::vector<quellith::networkinginfo::UINetworkingNode>);
