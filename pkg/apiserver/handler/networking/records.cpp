// Codec instantiations for the records of this package.
#include "pkg/api/v1/json_codec.h"
#include "pkg/apiserver/handler/networking/service.h"

QL_JSON_INSTANTIATE(quellith::networkingapi::NetworkingSyncInfo);
QL_JSON_INSTANTIATE(quellith::networkingapi::NodesAPIResponse);
QL_JSON_INSTANTIATE(quellith::networkingapi::ActionsAPIResponse);
