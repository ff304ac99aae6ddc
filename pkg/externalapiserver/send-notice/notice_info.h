// The body of the send-notice route between nodes: a notice to show on the
// receiving node's desktop.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "pkg/api/v1/fields.h"

namespace quellith::sendnotice {

// JSON keys are the field names; on receipt they match without regard to
// case (the codec's rule). Every key is written, empty or not.
struct NoticeInfo {
  using Self = NoticeInfo;
  std::string AppNameKey;  // empty: kDefaultAppName
  std::string OriginIp;    // the asking node (for an answer: the answering node)
  std::string TargetIp;    // the node that shows the notice
  std::string Summary;
  std::string Message;
  std::int32_t TimeOut = 0;  // expiry in ms; 0 means 30000
  static constexpr auto Fields() {
    return std::tuple{
        QL_FIELD(AppNameKey, "AppNameKey").Always(), QL_FIELD(OriginIp, "OriginIp").Always(),
        QL_FIELD(TargetIp, "TargetIp").Always(),     QL_FIELD(Summary, "Summary").Always(),
        QL_FIELD(Message, "Message").Always(),       QL_FIELD(TimeOut, "TimeOut").Always()};
  }
  friend bool operator==(const NoticeInfo&, const NoticeInfo&) = default;
};

}  // namespace quellith::sendnotice
