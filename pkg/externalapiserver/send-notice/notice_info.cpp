#include "pkg/externalapiserver/send-notice/notice_info.h"

#include "pkg/api/v1/json_codec.h"

QL_JSON_INSTANTIATE(quellith::sendnotice::NoticeInfo);
