#include "pkg/api/v1/json_codec.h"
#include "pkg/externalapiserver/server-endside/server_endside.h"

QL_JSON_INSTANTIATE(quellith::serverendside::ServerNodes);
QL_JSON_INSTANTIATE(std::vector<quellith::v1::NetworkingNode>);
