#include "pkg/externalapiserver/scan-nodes/records.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::scannodes::UINode);
QL_JSON_INSTANTIATE(quellith::scannodes::SuccessNode);
QL_JSON_INSTANTIATE(quellith::scannodes::ScanResult);
QL_JSON_INSTANTIATE(quellith::scannodes::MemberRow);
QL_JSON_INSTANTIATE(std::vector<quellith::scannodes::MemberRow>);
