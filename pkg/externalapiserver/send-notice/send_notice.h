// Consent between nodes: the asking node (origin) posts a consent request to
// the send-notice route of the asked node (target), whose desktop shows it
// with the buttons "同意" and "拒绝"; the target posts the person's answer back
// to the origin's desktop as a plain notice, then replies.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/externalapiserver/send-notice/notice_info.h"
#include "pkg/externalapiserver/send-notice/pending.h"
#include "util/dbus-notice/notice.h"
#include "util/result/result.h"

namespace quellith::sendnotice {

inline constexpr std::string_view kDefaultAppName = "Tessavor";
inline constexpr std::string_view kApprovedAction = "approved_action";
inline constexpr std::string_view kRejectedAction = "rejected_action";
// How much longer than the notice's expiry the origin waits for the
// target's reply: the target's own wait ends kAnswerGrace after the expiry,
// then it still posts the answer notice.
inline constexpr std::chrono::seconds kReplyGrace{10};
// The expiry of an answer notice.
inline constexpr std::int32_t kAnswerTimeout = 30000;

struct Settings {
  dbusnotice::Settings bus;  // where this node's desktop session bus is
  int api_port = 0;          // the API port of other nodes; 0: v1::APIServerPort()
};

// Asks the target for consent: posts the consent request with this node's
// host name and `origin_ip`, from `origin_ip`, without a token, with
// handle_action=true, and waits for the target's reply up to the notice's
// expiry (dbusnotice::NoticeTimeout of `timeout_ms`) plus kReplyGrace.
// Success: "connect <target> success.". Failures: the host name's, or
// "send notice by api failed, <cause>" (a refusal's text inside the cause).
Result<std::string> ConnectNode(std::string_view origin_ip, std::string_view target_ip,
                                std::int32_t timeout_ms, const Settings& settings);

// Shows `info` on this node's desktop. With `handle_action` it is a consent
// request: refused at once while another from info.OriginIp waits or when
// `pending` is full, else shown with the two buttons, its answer posted to
// the origin (handleUseAction) and the outcome returned ("Send notice and
// handle use action response success.", or the failure of
// dbusnotice::SendNoticeAndHandleResponse). Without, a plain notice ("Send
// notice success."). The caller gives the addresses in info in one
// spelling per address (the canonical one), so that one origin holds one
// place. `source`, when not empty, is the address the request came from as
// this node verified it: the notice names it on a line of its own below
// the body (kSourceLine), and kSourceMark is taken out of the info's texts.
// `caller_gone`, when given, tells whether the consent request's caller has
// gone away: the wait for the answer then ends (the notice withdrawn) and
// its place is free for another request.
Result<std::string> SendNotice(const NoticeInfo& info, bool handle_action, const Settings& settings,
                               PendingConsents& pending, std::string_view source = {},
                               const std::function<bool()>& caller_gone = {});

// `text` without any occurrence of kSourceMark, also none that taking one
// out would leave behind, nor one that only looks like it: characters a
// desktop draws as nothing are taken out first, and the traditional and
// Japanese forms of the mark's characters count as the mark's own.
std::string WithoutSourceMark(std::string text);

// The consent notice for the info: default application name, the two
// buttons, hints x and y as int32 0, expiry 30000 for 0.
dbusnotice::Notice makeApplyConnectNotice(const NoticeInfo& info);

// Posts the answer for `action` ("approved_action", "rejected_action" or
// "close") to the origin's desktop, as this node's host name and
// info.TargetIp, sent from info.TargetIp. Fails with "use action is nil."
// (no key), "unknown action." (nothing posted), the host name's failure or
// the post's.
Outcome handleUseAction(const std::optional<std::string>& action, const NoticeInfo& info,
                        const Settings& settings);

}  // namespace quellith::sendnotice
